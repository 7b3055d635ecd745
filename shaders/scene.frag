#version 420 core
// Starting scene: five glowing bulbs circling a floor, seen from the camera
// at uCameraPos looking at uCameraTarget. Writes linear HDR colour; the post
// pass tone-maps it.
in vec2 vUv;
out vec4 fragColor;

uniform float fGlobalTime;
uniform vec2 v2Resolution;
uniform vec3 uCameraPos;
uniform vec3 uCameraTarget;
uniform float uBulbPower[5];
uniform float uGlowInner;
uniform float uGlowOuter;
uniform float uVignette;
uniform float uSkyThreshold;

const int BULBS = 5;
const float FLOOR_Y = -0.6;

vec3 bulbPosition(int i, float t)
{
    float a = t * 0.6 + float(i) * 6.2831853 / float(BULBS);
    return vec3(1.3 * cos(a), 0.55 + 0.35 * sin(t * 1.3 + float(i)), 1.3 * sin(a) - 1.5);
}

vec3 bulbColour(int i)
{
    return 0.55 + 0.45 * cos(vec3(0.0, 2.1, 4.2) + float(i) * 1.3);
}

void main()
{
    vec2 uv = (gl_FragCoord.xy - 0.5 * v2Resolution) / v2Resolution.y;
    vec3 forward = normalize(uCameraTarget - uCameraPos);
    vec3 right = normalize(cross(forward, vec3(0.0, 1.0, 0.0)));
    vec3 up = cross(right, forward);
    vec3 dir = normalize(forward * 1.6 + uv.x * right + uv.y * up);

    // Sky: a dim gradient that brightens above the horizon threshold.
    float h = clamp(dir.y * 0.5 + 0.5, 0.0, 1.0);
    vec3 colour = mix(vec3(0.02, 0.02, 0.05), vec3(0.10, 0.12, 0.25), smoothstep(uSkyThreshold - 0.3, 1.0, h));

    // Floor plane at y = FLOOR_Y, lit by the bulbs.
    float tFloor = dir.y < -1e-4 ? (FLOOR_Y - uCameraPos.y) / dir.y : -1.0;
    if (tFloor > 0.0) {
        vec3 p = uCameraPos + dir * tFloor;
        vec2 grid = abs(fract(p.xz * 2.0) - 0.5);
        float line = smoothstep(0.47, 0.5, max(grid.x, grid.y));
        vec3 floorColour = vec3(0.03) + vec3(0.06) * line;
        vec3 light = vec3(0.0);
        for (int i = 0; i < BULBS; ++i) {
            vec3 l = bulbPosition(i, fGlobalTime) - p;
            light += bulbColour(i) * uBulbPower[i] * max(l.y, 0.0) / pow(dot(l, l), 1.5);
        }
        colour = floorColour * (0.2 + 2.0 * light) * exp(-0.04 * tFloor);
    }

    // Bulbs: a bright core and a soft halo around each, added along the ray.
    for (int i = 0; i < BULBS; ++i) {
        vec3 c = bulbPosition(i, fGlobalTime) - uCameraPos;
        float along = max(dot(c, dir), 0.0);
        float d = length(c - dir * along);
        float core = smoothstep(0.09, 0.06, d) * uGlowInner;
        float halo = 0.004 / (d * d + 0.004) * 0.3 * uGlowOuter;
        colour += bulbColour(i) * uBulbPower[i] * (core + halo);
    }

    vec2 q = vUv - 0.5;
    colour *= 1.0 - uVignette * dot(q, q) * 2.0;
    fragColor = vec4(colour, 1.0);
}
