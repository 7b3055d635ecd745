#version 420 core
// Starting post pass: exposure, filmic tone mapping, gamma, and the fades.
in vec2 vUv;
out vec4 fragColor;

uniform sampler2D uSceneTex;
uniform float uPostExposure;
uniform float uPostGamma;
uniform float uFadeBlack;
uniform float uFadeWhite;

vec3 tonemap(vec3 x)
{
    // ACES fit (Narkowicz).
    return clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
}

void main()
{
    vec3 hdr = texture(uSceneTex, vUv).rgb * uPostExposure;
    vec3 colour = pow(tonemap(hdr), vec3(1.0 / max(uPostGamma, 1e-3)));
    colour = mix(colour, vec3(0.0), clamp(uFadeBlack, 0.0, 1.0));
    colour = mix(colour, vec3(1.0), clamp(uFadeWhite, 0.0, 1.0));
    fragColor = vec4(colour, 1.0);
}
