#version 420 core
// Clock, post pass: the 32 bits of fGlobalTime in the upper half of the
// frame and those of fFrameTime in the lower half, as 32 columns each, bit
// 31 on the left: white for 1, black for 0. Large blocks of two levels come
// through a video codec unchanged once thresholded.
out vec4 fragColor;
uniform float fGlobalTime;
uniform float fFrameTime;
uniform vec2 v2Resolution;
void main()
{
    int column = int(gl_FragCoord.x * 32.0 / v2Resolution.x);
    bool upper = gl_FragCoord.y >= v2Resolution.y * 0.5;
    uint bits = floatBitsToUint(upper ? fGlobalTime : fFrameTime);
    uint bit = (bits >> uint(31 - column)) & 1u;
    fragColor = vec4(vec3(float(bit)), 1.0);
}
