/* demo_params: the demo's 45 named parameters.
 *
 * One constant table, indexed by DemoParamId, binds each parameter to the
 * sync track that animates it, the shader uniform that receives it, the pass
 * whose program looks that uniform up, and the value it has when its track
 * gives none. This table is the only place that names a parameter: the sync
 * bridge reads the track names and defaults, the renderer the uniform names
 * and stages.
 *
 * Ownership: the table is static, constant storage; nothing owns or frees it.
 * Threads: read-only, so any thread may read it.
 * Failures: none; users index it with an id below DEMO_PARAM_COUNT.
 */
#ifndef QUILLMERE_DEMO_PARAMS_H
#define QUILLMERE_DEMO_PARAMS_H

/* The pass a parameter belongs to. There is no stage 0. */
enum DemoParamStage {
    DEMO_STAGE_SCENE = 1, /* looked up in the scene program */
    DEMO_STAGE_POST = 2   /* looked up in the post program */
};

/* Parameter ids, in table order: scene 0..28, post 29..44. */
enum DemoParamId {
    DEMO_SCENE_FOCUS_DIST,
    DEMO_SCENE_DOF_APERTURE,
    DEMO_SCENE_MB_SHUTTER,
    DEMO_SCENE_CAMERA_MB,
    DEMO_SCENE_LIGHT_MB,
    DEMO_SCENE_GLOW_INNER,
    DEMO_SCENE_GLOW_OUTER,
    DEMO_SCENE_BLOOM,
    DEMO_SCENE_BULB_FILL,
    DEMO_SCENE_VIGNETTE,
    DEMO_SCENE_BULB_LAYOUT_MODE,
    DEMO_SCENE_CAMERA_MODE,
    DEMO_SCENE_CAMERA_POS_X,
    DEMO_SCENE_CAMERA_POS_Y,
    DEMO_SCENE_CAMERA_POS_Z,
    DEMO_SCENE_CAMERA_TARGET_X,
    DEMO_SCENE_CAMERA_TARGET_Y,
    DEMO_SCENE_CAMERA_TARGET_Z,
    DEMO_SCENE_BULB0_POWER,
    DEMO_SCENE_BULB0_POWER_MODE,
    DEMO_SCENE_BULB1_POWER,
    DEMO_SCENE_BULB1_POWER_MODE,
    DEMO_SCENE_BULB2_POWER,
    DEMO_SCENE_BULB2_POWER_MODE,
    DEMO_SCENE_BULB3_POWER,
    DEMO_SCENE_BULB3_POWER_MODE,
    DEMO_SCENE_BULB4_POWER,
    DEMO_SCENE_BULB4_POWER_MODE,
    DEMO_SCENE_SKY_THRESHOLD,
    DEMO_POST_EXPOSURE,
    DEMO_POST_GAMMA,
    DEMO_POST_CHROMA_AMOUNT,
    DEMO_POST_CHROMA_RADIUS,
    DEMO_POST_CHROMA_CENTER_X,
    DEMO_POST_CHROMA_CENTER_Y,
    DEMO_POST_FADE_BLACK,
    DEMO_POST_FADE_WHITE,
    DEMO_POST_GLITCH_AMOUNT,
    DEMO_POST_GLITCH_MODE,
    DEMO_POST_GLITCH_BLOCK_SIZE,
    DEMO_POST_GLITCH_DISPLACE,
    DEMO_POST_GLITCH_RGB,
    DEMO_POST_GLITCH_SCAN,
    DEMO_POST_GLITCH_RATE,
    DEMO_POST_GLITCH_SEED,
    DEMO_PARAM_COUNT /* 45: sizes every per-parameter array */
};

/* One row of the table. */
struct DemoParamDesc {
    const char* track_name;   /* sync track name; never null or empty */
    const char* uniform_name; /* GLSL float uniform; "" when the parameter has none */
    DemoParamStage stage;     /* the pass whose program receives the uniform */
    float default_value;      /* value while the track gives none */
};

/* Row i describes parameter i. Never modified. */
extern const DemoParamDesc g_demo_param_desc[DEMO_PARAM_COUNT];

#endif
