#version 420 core
// Cheap scene for long runs: a colour that drifts with the time.
out vec4 fragColor;
uniform float fGlobalTime;

void main()
{
    fragColor = vec4(0.5 + 0.5 * sin(fGlobalTime), 0.3, 0.6, 1.0);
}
