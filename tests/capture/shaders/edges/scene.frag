#version 420 core
// Edges, scene pass: hard-edged shapes in coordinates relative to the frame
// (a disc and slanted stripes of three levels), so that the same picture
// drawn at K times the size has the same edges, K times finer.
out vec4 fragColor;
uniform vec2 v2Resolution;
void main()
{
    vec2 uv = gl_FragCoord.xy / v2Resolution;
    float disc = length((uv - vec2(0.45, 0.55)) * vec2(1.0, 0.75)) < 0.31 ? 1.0 : 0.0;
    float stripe = fract((uv.x * 3.0 + uv.y * 1.7) * 2.0) < 0.5 ? 0.6 : 0.2;
    fragColor = vec4(disc, stripe, disc * stripe, 1.0);
}
