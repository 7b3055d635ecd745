#version 420 core
// Edges, post pass: the scene as it is.
out vec4 fragColor;
uniform sampler2D uSceneTex;
void main()
{
    fragColor = texelFetch(uSceneTex, ivec2(gl_FragCoord.xy), 0);
}
