#version 420 core
// Vanterra, post pass.
//
// Reads the HDR scene image (alpha = blur radius as a fraction of the image
// height, written by the scene pass) and produces the final picture:
// glitch displacement, chromatic shift, depth-of-field / motion gather,
// tone mapping, the horizon filter, glitch colour damage, scan lines, fades
// and a one-step dither against banding.
//
// Parameters, all plain floats:
//   uPostExposure, uPostGamma        exposure multiplier and display gamma
//   uChromaAmount, uChromaRadius     radial channel shift: amount (fraction of
//   uChromaCenterX, uChromaCenterY   the image) reached at radius (1 = edge),
//                                    growing outwards from the centre (0..1)
//   uFadeBlack, uFadeWhite           0 = none, 1 = fully black / white
//   uGlitchAmount                    0 = clean picture, 1 = full damage
//   uGlitchMode                      0 blocks, 1 tearing, 2 RGB shuffle,
//                                    3 pixel smear, 4 crush (posterise)
//   uGlitchBlockSize                 block height in pixels
//   uGlitchDisplace, uGlitchRGB      block shift and channel split (fraction
//                                    of the image width)
//   uGlitchScan                      scan-line darkness
//   uGlitchRate, uGlitchSeed         pattern changes per second, pattern pick

uniform float fGlobalTime;
uniform vec2 v2Resolution;
uniform float fFrameTime;
uniform vec3 uCameraPos;
uniform vec3 uCameraTarget;
uniform sampler2D uSceneTex;

uniform float uPostExposure;
uniform float uPostGamma;
uniform float uChromaAmount;
uniform float uChromaRadius;
uniform float uChromaCenterX;
uniform float uChromaCenterY;
uniform float uFadeBlack;
uniform float uFadeWhite;
uniform float uGlitchAmount;
uniform float uGlitchMode;
uniform float uGlitchBlockSize;
uniform float uGlitchDisplace;
uniform float uGlitchRGB;
uniform float uGlitchScan;
uniform float uGlitchRate;
uniform float uGlitchSeed;

in vec2 vUv;
layout(location = 0) out vec4 fragColor;

const float ZOOM = 1.7;          // must match the scene pass
const int GATHER_TAPS = 20;     // taps of the widest discs
const int MIN_TAPS = 6;         // taps of discs under 1.5 pixels

float hash12(vec2 p)
{
    vec3 p3 = fract(vec3(p.xyx) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

// Scene colour at uv, whose own texel `here` is already read, with the
// channels pulled apart by `split` (in uv) unless it is too small to see.
vec3 fetchSplit(vec2 uv, vec4 here, vec2 split, bool splits)
{
    if (!splits)
        return here.rgb;
    return vec3(texture(uSceneTex, uv + split).r, here.g, texture(uSceneTex, uv - split).b);
}

// Depth of field and motion smear: gather a disc whose radius the scene
// pass stored in alpha. A tap counts only when its own radius reaches this
// pixel, so sharp edges do not bleed into blurred surroundings. Small discs
// take fewer taps: the filtered fetches already smooth between texels.
vec3 gather(vec2 uv, vec2 split)
{
    bool splits = dot(split, split) * dot(v2Resolution, v2Resolution) >= 0.04;
    vec4 here = texture(uSceneTex, uv);
    float radius = here.a * v2Resolution.y;
    vec3 sum = fetchSplit(uv, here, split, splits);
    if (radius < 0.6)
        return sum;
    float wsum = 1.0;
    float spin = hash12(gl_FragCoord.xy) * 6.2831853;
    int taps = int(clamp(ceil(radius * 4.0), float(MIN_TAPS), float(GATHER_TAPS)));
    for (int i = 0; i < taps; i++) {
        float f = (float(i) + 0.5) / float(taps);
        float r = sqrt(f) * radius;
        float a = float(i) * 2.39996323 + spin;
        vec2 o = vec2(cos(a), sin(a)) * r / v2Resolution;
        vec4 s = texture(uSceneTex, uv + o);
        float w = clamp(s.a * v2Resolution.y - r + 1.0, 0.0, 1.0);
        sum += fetchSplit(uv + o, s, split, splits) * w;
        wsum += w;
    }
    return sum / wsum;
}

vec3 tonemap(vec3 c)
{
    c *= max(uPostExposure, 0.0);
    c = (c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14);
    return pow(clamp(c, 0.0, 1.0), vec3(1.0 / max(uPostGamma, 0.1)));
}

void main()
{
    vec2 px = gl_FragCoord.xy;
    vec2 uv = px / v2Resolution;
    float aspect = v2Resolution.x / v2Resolution.y;

    // ---- glitch: which block is hit, and how its picture moves
    float amount = clamp(uGlitchAmount, 0.0, 1.5);
    int mode = int(clamp(floor(uGlitchMode + 0.5), 0.0, 4.0));
    float tick = floor(fGlobalTime * max(uGlitchRate, 0.0)) + floor(uGlitchSeed) * 97.0 + fract(uGlitchSeed) * 13.0;
    // block height in pixels of a 720-line picture, so the look keeps its
    // proportions at any window size; a second, finer grid adds splinters
    float blockH = max(uGlitchBlockSize, 2.0) * v2Resolution.y / 720.0;
    vec2 cellSize = mode == 1 ? vec2(v2Resolution.x, blockH * 0.25) : vec2(blockH * 2.5, blockH);
    vec2 block = floor(px / cellSize);
    vec2 fine = floor(px / (cellSize * vec2(0.25, 0.5)));
    float r1 = hash12(block + tick * 1.37);
    float rf = hash12(fine * 0.91 + tick * 3.07 + 11.0);
    float r2 = hash12(block * 1.7 + tick * 2.11 + 5.0);
    float hit = 0.0;
    if (amount > 0.0) {
        hit = max(step(r1, amount * 0.35), step(rf, amount * 0.12));
        if (rf < amount * 0.12 && r1 >= amount * 0.35)
            r2 = hash12(fine + tick * 0.73 + 2.0);
    }
    vec2 guv = uv;
    vec2 split = vec2(0.0);
    if (hit > 0.0) {
        float shift = (r2 - 0.5) * 2.0 * uGlitchDisplace * amount;
        if (mode == 0) {            // blocks: shifted sideways, channels apart
            guv.x += shift;
            split.x = uGlitchRGB * amount * (r2 > 0.5 ? 1.0 : -1.0);
        } else if (mode == 1) {     // tearing: thin bands slide and wobble
            guv.x += shift * (1.0 + 0.5 * sin(px.y * 0.3 + fGlobalTime * 40.0));
        } else if (mode == 2) {     // RGB: wide channel split, rolled channels
            split = vec2(uGlitchRGB, uGlitchRGB * 0.3 * (r2 - 0.5)) * amount * 2.0;
        } else if (mode == 3) {     // smear: rows repeat the block's top edge
            float top = (floor(px.y / cellSize.y) + 1.0) * cellSize.y;
            guv.y = mix(uv.y, top / v2Resolution.y, step(0.3, r2));
            guv.x += shift * 0.15;
        } else {                    // crush: coarse pixels
            vec2 cellPx = vec2(max(blockH * 0.2, 2.0));
            guv = (floor(px / cellPx) + 0.5) * cellPx / v2Resolution + vec2(shift * 0.2, 0.0);
        }
    }
    if (amount > 0.0 && mode == 2)
        split += vec2(uGlitchRGB * amount * 0.25, 0.0);
    guv = clamp(guv, vec2(0.0), vec2(1.0));

    // ---- chromatic shift, radial from the chosen centre
    vec2 cc = vec2(uChromaCenterX, uChromaCenterY);
    vec2 dv = (guv - cc) * vec2(aspect, 1.0);
    float rr = length(dv) / max(uChromaRadius, 1e-3);
    split += (guv - cc) * uChromaAmount * rr * 2.0;

    vec3 hdr = gather(guv, split);
    vec3 col = tonemap(hdr);

    // ---- horizon filter: a soft grad that calms the sky and warms the
    // ground, placed where the camera's horizon crosses the picture
    vec3 fw = uCameraTarget - uCameraPos;
    float pitch = dot(fw, fw) > 1e-8 ? asin(clamp(normalize(fw).y, -0.99, 0.99)) : 0.0;
    float horizon = clamp(0.5 - 0.5 * tan(clamp(pitch, -1.2, 1.2)) * ZOOM, -2.0, 3.0);
    float above = smoothstep(horizon - 0.05, horizon + 0.35, uv.y);
    col *= mix(vec3(1.03, 1.0, 0.97), vec3(0.94, 0.96, 1.02), above);

    // ---- glitch colour damage and scan lines
    if (hit > 0.0) {
        if (mode == 2 && r2 > 0.6) col = col.brg;
        if (mode == 4) {
            col = floor(col * 6.0 + 0.5) / 6.0;
            if (r2 > 0.85) col = 1.0 - col;
        }
        if (mode == 3) col *= 1.0 + 0.3 * amount;
    }
    if (amount > 0.0) {
        float lines = 0.5 + 0.5 * sin(px.y * 3.14159);
        float roll = smoothstep(0.0, 0.04, abs(fract(uv.y - fGlobalTime * 0.37) - 0.5));
        col *= 1.0 - clamp(uGlitchScan * amount, 0.0, 1.0) * (lines * 0.8 + 0.6 * (1.0 - roll));
    }

    // ---- fades
    col = mix(col, vec3(0.0), clamp(uFadeBlack, 0.0, 1.0));
    col = mix(col, vec3(1.0), clamp(uFadeWhite, 0.0, 1.0));

    // ---- dither against banding in the dark gradients (moves each frame,
    // also while the timeline is paused)
    float seed = fract(fGlobalTime * 3.71 + fFrameTime * 53.3);
    col += (hash12(px + seed * 117.0) - 0.5) / 255.0;

    fragColor = vec4(clamp(col, 0.0, 1.0), 1.0);
}
