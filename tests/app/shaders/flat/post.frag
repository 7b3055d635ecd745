#version 420 core
// Shows the scene target as it is.
out vec4 fragColor;
uniform sampler2D uSceneTex;

void main()
{
    fragColor = texelFetch(uSceneTex, ivec2(gl_FragCoord.xy), 0);
}
