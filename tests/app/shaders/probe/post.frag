#version 420 core
// Probe, post pass: shows the scene pass's bytes (rows 0-4), the raw
// half-float slots (row 5) and its own uniform values (rows 6-10), each value
// as the four bytes of its float bits: left cell RGB = bytes 0-2, right cell
// RGB = (byte 3, slot number, 165). See tests/harness/probe.py.
out vec4 fragColor;

uniform sampler2D uSceneTex;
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

vec4 show(uvec4 bytes, bool right, int slot)
{
    vec3 c = right ? vec3(float(bytes.w), float(slot), 165.0) : vec3(bytes.xyz);
    return vec4(c / 255.0, 1.0);
}

uvec4 split(uint bits)
{
    return uvec4(bits & 255u, (bits >> 8) & 255u, (bits >> 16) & 255u, bits >> 24);
}

void main()
{
    ivec2 cell = ivec2(gl_FragCoord.xy) / ivec2(64, 32);
    int k = cell.y * 10 + cell.x / 2;
    bool right = (cell.x & 1) == 1;
    vec4 texel = texelFetch(uSceneTex, ivec2(gl_FragCoord.xy), 0);
    if (cell.x >= 20 || cell.y > 10) {
        fragColor = vec4(0.1, 0.1, 0.1, 1.0);
    } else if (cell.y < 5) {
        fragColor = show(uvec4(texel + 0.25), right, k);
    } else if (cell.y == 5) {
        fragColor = show(split(floatBitsToUint(texel.r)), right, k);
    } else {
        fragColor = show(split(floatBitsToUint(slot_value(k - 60))), right, k);
    }
}
