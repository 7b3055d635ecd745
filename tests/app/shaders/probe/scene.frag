#version 420 core
// Probe, scene pass: writes the bits of the uniform values it receives into
// the half-float target, one byte per channel as whole numbers 0..255, so the
// post pass can show them exactly. Layout (see tests/harness/probe.py):
// cells of 64x32 pixels from the bottom-left corner; value slot k sits in
// row k / 10, columns 2 * (k % 10) and 2 * (k % 10) + 1. Rows 0-4 hold the
// scene values, row 5 the raw half-float slots.
out vec4 fragColor;

uniform float fGlobalTime;
uniform float fFrameTime;
uniform vec2 v2Resolution;
uniform vec3 uCameraPos;
uniform vec3 uCameraTarget;

uniform float uFocusDist, uDofAperture, uMbShutter, uCameraMotionBlur, uLightMotionBlur,
              uGlowInner, uGlowOuter, uBloomStrength, uBulbFill, uVignette, uBulbLayoutMode,
              uCameraMode;
uniform float uBulbPower[5];
uniform float uBulbPowerMode[5];
uniform float uSkyThreshold;
uniform float uPostExposure, uPostGamma, uChromaAmount, uChromaRadius, uChromaCenterX,
              uChromaCenterY, uFadeBlack, uFadeWhite, uGlitchAmount, uGlitchMode,
              uGlitchBlockSize, uGlitchDisplace, uGlitchRGB, uGlitchScan, uGlitchRate,
              uGlitchSeed;

const float MARKER = 1.0;

float slot_value(int k)
{
    float v[50] = float[50](
        fGlobalTime, fFrameTime, v2Resolution.x, v2Resolution.y,
        uCameraPos.x, uCameraPos.y, uCameraPos.z,
        uCameraTarget.x, uCameraTarget.y, uCameraTarget.z,
        uFocusDist, uDofAperture, uMbShutter, uCameraMotionBlur, uLightMotionBlur,
        uGlowInner, uGlowOuter, uBloomStrength, uBulbFill, uVignette, uBulbLayoutMode,
        uCameraMode,
        uBulbPower[0], uBulbPowerMode[0], uBulbPower[1], uBulbPowerMode[1],
        uBulbPower[2], uBulbPowerMode[2], uBulbPower[3], uBulbPowerMode[3],
        uBulbPower[4], uBulbPowerMode[4],
        uSkyThreshold,
        uPostExposure, uPostGamma, uChromaAmount, uChromaRadius, uChromaCenterX,
        uChromaCenterY, uFadeBlack, uFadeWhite, uGlitchAmount, uGlitchMode,
        uGlitchBlockSize, uGlitchDisplace, uGlitchRGB, uGlitchScan, uGlitchRate,
        uGlitchSeed,
        MARKER);
    return v[k];
}

void main()
{
    ivec2 cell = ivec2(gl_FragCoord.xy) / ivec2(64, 32);
    int k = cell.y * 10 + cell.x / 2;
    if (cell.y < 5 && cell.x < 20) {
        uint bits = floatBitsToUint(slot_value(k));
        fragColor = vec4(float(bits & 255u), float((bits >> 8) & 255u),
                         float((bits >> 16) & 255u), float(bits >> 24));
    } else if (k == 50) {
        fragColor = vec4(uFocusDist);   // 9.2 stored at half precision
    } else if (k == 51) {
        fragColor = vec4(uFocusDist * 100.0); // 920, far above 1.0
    } else {
        fragColor = vec4(0.0);
    }
}
