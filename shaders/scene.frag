#version 420 core
// Vanterra, scene pass.
//
// A brass armillary sphere on a marble pedestal stands in a ring of stone
// columns on a polished black floor, under an aurora night sky. Five glass
// bulbs float around it and light everything. The pass writes linear HDR
// colour (bulbs go far above 1.0) into the half-float scene target; alpha
// carries the blur radius (a fraction of the image height) that the post
// pass turns into depth of field and motion smear.
//
// Parameters, all plain floats (modes are rounded; fractions blend between
// neighbouring modes, so a key ramp from 1 to 2 morphs one into the other):
//   uBulbLayoutMode   0 cluster in the sphere, 1 crown orbit, 2 row in front,
//                     3 helix, 4 swarm
//   uCameraMode       0 orbit around the target, 1 as given, 2 handheld,
//                     3 dolly push, 4 crane sweep
//   uBulbPowerMode[i] 0 off, 1 steady, 2 pulse (a beat at 120 BPM, odd bulbs
//                     on the off-beat), 3 flicker, 4 strobe (sixteenths)
//   uBulbPower[i]     bulb brightness multiplier (1 = nominal)
//   uGlowInner/Outer  tight corona / wide halo around each bulb
//   uBloomStrength    very wide lens bloom around each bulb
//   uBulbFill         how strongly the bulbs light the surfaces
//   uSkyThreshold     aurora level: 0 fills the sky, 1 leaves it dark
//   uFocusDist, uDofAperture   thin-lens depth of field (world units)
//   uMbShutter        shutter time in seconds; uCameraMotionBlur and
//                     uLightMotionBlur scale it for the camera and the bulbs
//   uVignette         edge darkening, 0 = none
//
// Cost. Under a software rasteriser (llvmpipe) a branch does not skip work:
// both sides run for every pixel, and only loops end early, once all pixels
// of a block are done. So the work is cut at the root: the floor is met in
// closed form (with the reach and settling of a traced floor, which the
// look was made with), the sculpture and the colonnade are traced only
// inside their own bounds and against their own distance, only the
// sculpture casts shadows and a shadow ray whose soft cone misses it is not
// traced, the rings' rotations and the modes' blends are computed once per
// pixel, the bulbs' glass reflects the sky without stars and aurora, and a
// reflection evaluates one sky. The early-outs that remain (bounds in the
// distance functions, the aurora mask) pay on a graphics card.

uniform float fGlobalTime;
uniform vec2 v2Resolution;
uniform float fFrameTime;
uniform vec3 uCameraPos;
uniform vec3 uCameraTarget;

uniform float uFocusDist;
uniform float uDofAperture;
uniform float uMbShutter;
uniform float uCameraMotionBlur;
uniform float uLightMotionBlur;
uniform float uGlowInner;
uniform float uGlowOuter;
uniform float uBloomStrength;
uniform float uBulbFill;
uniform float uVignette;
uniform float uBulbLayoutMode;
uniform float uCameraMode;
uniform float uBulbPower[5];
uniform float uBulbPowerMode[5];
uniform float uSkyThreshold;

layout(location = 0) out vec4 fragColor;

const float PI = 3.14159265;
const float TAU = 6.28318531;
const float FLOOR_Y = -1.0;
const vec3 SPHERE_C = vec3(0.0, 0.8, 0.0);   // centre of the armillary sphere
const float SPHERE_R = 0.72;
const float BULB_R = 0.075;                  // glass radius of a bulb
const float BULB_INTENSITY = 4.0;            // emitted light at power 1
const float ZOOM = 1.7;                      // focal length, image height = 2
const float FAR = 40.0;
const float TOP_Y = 6.5;                     // nothing reaches higher
const float CENTRE_R = 0.85;                 // the sculpture and pedestal stay within this radius
const float CENTRE_Y0 = -1.12;               // and these heights
const float CENTRE_Y1 = 1.8;
const float RING_R0 = 10.1;                  // the colonnade stays between these radii
const float RING_R1 = 11.9;
const int PRIMARY_STEPS = 96;
const int REFLECT_STEPS = 44;
const int SHADOW_STEPS = 14;
const float PRIMARY_EPS = 0.0006;            // hit tolerance, a share of the distance
const float REFLECT_EPS = 0.002;             // reflections are seen blurred and dimmer
const float PULSE_HZ = 2.0;                  // pulse power mode: once a beat at 120 BPM
const float STROBE_HZ = 8.0;                 // strobe power mode: sixteenth notes at 120 BPM

const float MAT_FLOOR = 0.0;
const float MAT_STONE = 1.0;
const float MAT_BRASS = 2.0;
const float MAT_CORE = 3.0;
const float MAT_COLUMN = 4.0;

const vec3 BULB_COL[5] = vec3[5](
    vec3(1.00, 0.52, 0.18),   // amber
    vec3(1.00, 0.26, 0.36),   // coral
    vec3(0.20, 0.78, 1.00),   // cyan
    vec3(0.58, 0.36, 1.00),   // violet
    vec3(1.00, 0.86, 0.62));  // warm white

// Per-pixel state, filled once at the start of main().
vec3 g_bulb[5];           // bulbs when the shutter closes (now)
vec3 g_bulbOpen[5];       // bulbs when the shutter opened
vec3 g_bulbLight[5];      // colour times power: the light each bulb emits
float g_time;             // timeline instant of the sculpture's motion
float g_bulbStreak[5];    // glow share of each bulb left by its motion streak
// The armillary's ring turns at g_time, once per pixel rather than per
// distance evaluation.
mat2 g_rotMeridian;
mat2 g_rotBand;
mat2 g_rotGimbal;
mat2 g_rotInner;
mat2 g_rotCore;
mat2 g_rotCoreTilt;

// ---------------------------------------------------------------- helpers

float hash11(float p)
{
    p = fract(p * 0.1031);
    p *= p + 33.33;
    p *= p + p;
    return fract(p);
}

float hash12(vec2 p)
{
    vec3 p3 = fract(vec3(p.xyx) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

float vnoise1(float x)
{
    float i = floor(x);
    float f = fract(x);
    return mix(hash11(i), hash11(i + 1.0), f * f * (3.0 - 2.0 * f));
}

float vnoise(vec2 p)
{
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash12(i), hash12(i + vec2(1, 0)), u.x),
               mix(hash12(i + vec2(0, 1)), hash12(i + vec2(1, 1)), u.x), u.y);
}

mat2 rot(float a)
{
    float c = cos(a), s = sin(a);
    return mat2(c, s, -s, c);
}

// ---------------------------------------------------------------- modes
//
// Every mode below is computed and the blend picks from them: a software
// rasteriser runs both sides of a branch anyway, so choosing first saves
// nothing there, and on a graphics card these few lines are uniform work.

// Weights of the five modes for a mode parameter: rounded modes, and a
// fraction that blends mode k into mode k + 1 along a smoothstep.
void modeWeights(float mode, out float w[5])
{
    float m = clamp(mode, 0.0, 4.0);
    float k = floor(m);
    float f = smoothstep(0.0, 1.0, m - k);
    float k1 = min(k + 1.0, 4.0);
    for (int j = 0; j < 5; j++)
        w[j] = (float(j) == k ? 1.0 - f : 0.0) + (float(j) == k1 ? f : 0.0);
}

// ---------------------------------------------------------------- bulbs

// Bulb i at time t: the five layouts, blended by w.
vec3 bulbPos(int i, float t, float w[5])
{
    float fi = float(i);
    float a = fi * TAU / 5.0;
    // cluster: a small ring inside the sphere
    float a0 = a + t * 0.6;
    vec3 p0 = SPHERE_C + vec3(0.36 * cos(a0), 0.06 * sin(t * 1.3 + fi * 2.0), 0.36 * sin(a0));
    // crown: a wide ring orbiting the sphere
    float a1 = a + t * 0.25;
    vec3 p1 = SPHERE_C + vec3(1.05 * cos(a1), 0.12 * sin(t * 0.9 + fi * 1.7) - 0.05, 1.05 * sin(a1));
    // row: a line between camera and sphere
    vec3 p2 = vec3((fi - 2.0) * 0.62, SPHERE_C.y + 0.16 * sin(t * 1.5 + fi * 0.9), 0.9);
    // helix: climbing a spiral around the sphere
    float a3 = 2.0 * a + t * 0.8;
    vec3 p3 = vec3(0.95 * cos(a3), SPHERE_C.y + 0.75 * sin(t * 0.5 + fi * 1.2566), 0.95 * sin(a3));
    // swarm: each bulb on its own figure
    vec3 p4 = SPHERE_C + vec3(1.4 * sin(t * 0.7 * (1.0 + 0.13 * fi) + fi * 2.1),
                              0.55 * sin(t * 0.9 + fi * 1.3) + 0.15,
                              1.1 * cos(t * 0.6 * (1.0 + 0.1 * fi) + fi * 1.7));
    return p0 * w[0] + p1 * w[1] + p2 * w[2] + p3 * w[3] + p4 * w[4];
}

// Power of bulb i at time t: the five power modes blended by w (off
// contributes nothing), times the bulb's power.
float bulbPower(int i, float t, float w[5])
{
    float fi = float(i);
    // pulse: even bulbs on the beat, odd ones between
    float c = 0.5 + 0.5 * cos(TAU * (t * PULSE_HZ + fi * 0.5));
    float pulse = 0.3 + 0.7 * c * c;
    // flicker
    float drop = step(0.62, hash11(floor(t * 17.0) + fi * 13.0));
    float flicker = (1.0 - 0.85 * drop) * (0.85 + 0.15 * vnoise1(t * 40.0 + fi * 7.0));
    // strobe
    float strobe = step(0.5, fract(t * STROBE_HZ + fi * 0.5));
    return max(uBulbPower[i], 0.0) * (w[1] + w[2] * pulse + w[3] * flicker + w[4] * strobe);
}

// ---------------------------------------------------------------- camera

vec3 shake(float t)
{
    return vec3(vnoise1(t * 1.7), vnoise1(t * 1.9 + 31.0), vnoise1(t * 1.3 + 67.0)) * 2.0 - 1.0
         + 0.35 * (vec3(vnoise1(t * 6.1 + 5.0), vnoise1(t * 5.3 + 11.0), vnoise1(t * 7.7 + 3.0)) * 2.0 - 1.0);
}

// Camera at time t, the five camera modes blended by w: mode 1 is the
// position and target as given.
void cameraPose(float t, float w[5], out vec3 ro, out mat3 basis)
{
    vec3 p = uCameraPos;
    vec3 c = uCameraTarget;
    vec3 d = p - c;
    // orbit around the target's vertical axis
    vec2 o = rot(t * 0.3) * d.xz;
    vec3 ro0 = c + vec3(o.x, d.y, o.y);
    // handheld
    vec3 ro2 = p + shake(t) * 0.03;
    vec3 ta2 = c + shake(t + 17.0) * 0.05;
    float roll2 = 0.025 * (vnoise1(t * 0.9 + 41.0) * 2.0 - 1.0);
    // dolly: a slow push towards the target
    vec3 ro3 = p + (c - p) * 0.4 * (0.5 - 0.5 * cos(t * 0.5));
    // crane: sweep sideways while rising
    vec2 s = rot(0.8 * sin(t * 0.3)) * d.xz;
    vec3 ro4 = c + vec3(s.x, d.y, s.y) + vec3(0.0, 0.55 + 0.55 * sin(t * 0.23), 0.0);
    float roll4 = 0.04 * sin(t * 0.3);

    ro = ro0 * w[0] + p * w[1] + ro2 * w[2] + ro3 * w[3] + ro4 * w[4];
    vec3 ta = c * (w[0] + w[1] + w[3] + w[4]) + ta2 * w[2];
    float roll = roll2 * w[2] + roll4 * w[4];
    vec3 fw = ta - ro;
    fw = dot(fw, fw) > 1e-8 ? normalize(fw) : vec3(0.0, 0.0, -1.0);
    vec3 up = vec3(sin(roll), cos(roll), 0.0);
    vec3 rt = cross(fw, up);
    rt = dot(rt, rt) > 1e-8 ? normalize(rt) : vec3(1.0, 0.0, 0.0);
    basis = mat3(rt, cross(rt, fw), fw);
}

// ---------------------------------------------------------------- world

float sdTorus(vec3 p, float R, float r)
{
    return length(vec2(length(p.xz) - R, p.y)) - r;
}

float sdCyl(vec3 p, float r, float y0, float y1, float round)
{
    vec2 d = vec2(length(p.xz) - r + round, abs(p.y - 0.5 * (y0 + y1)) - 0.5 * (y1 - y0) + round);
    return min(max(d.x, d.y), 0.0) + length(max(d, 0.0)) - round;
}

vec2 opU(vec2 a, vec2 b)
{
    return a.x < b.x ? a : b;
}

vec2 armillary(vec3 p)
{
    vec3 q = p - SPHERE_C;
    float bound = length(q) - SPHERE_R - 0.08;
    if (bound > 0.25) return vec2(bound, MAT_BRASS);
    // outer meridian ring, turning about the vertical axis
    vec3 q1 = q;
    q1.xz = g_rotMeridian * q1.xz;
    float d = sdTorus(q1.xzy, SPHERE_R, 0.028);
    // equator band, tilted, rocking slowly on the meridian's pivots
    vec3 q2 = q1;
    q2.yz = g_rotBand * q2.yz;
    vec2 band = vec2(length(q2.xz) - SPHERE_R * 0.9, q2.y);
    d = min(d, length(max(abs(band) - vec2(0.012, 0.045), 0.0)) - 0.008);
    // inner gimbal, spinning on its own axis inside the band
    vec3 q3 = q2;
    q3.xy = g_rotGimbal * q3.xy;
    d = min(d, sdTorus(q3.xzy, SPHERE_R * 0.74, 0.022));
    // innermost ring
    vec3 q4 = q3;
    q4.yz = g_rotInner * q4.yz;
    d = min(d, sdTorus(q4, SPHERE_R * 0.58, 0.018));
    // polar axis rod with finials
    d = min(d, length(vec2(length(q.xz), max(abs(q.y) - SPHERE_R - 0.12, 0.0))) - 0.016);
    d = min(d, length(q - vec3(0.0, SPHERE_R + 0.14, 0.0)) - 0.04);
    vec2 res = vec2(d, MAT_BRASS);
    // obsidian core: an octahedron turning the other way
    vec3 qc = q;
    qc.xz = g_rotCore * qc.xz;
    qc.xy = g_rotCoreTilt * qc.xy;
    qc = abs(qc);
    float core = (qc.x + qc.y + qc.z - 0.17) * 0.57735;
    return opU(res, vec2(core, MAT_CORE));
}

vec2 pedestal(vec3 p)
{
    float r = length(p.xz);
    if (r > 0.85 || p.y > 0.2) return vec2(max(r - 0.8, p.y - 0.15), MAT_STONE);
    float d = sdCyl(p, 0.75, FLOOR_Y - 0.1, FLOOR_Y + 0.12, 0.02);
    d = min(d, sdCyl(p, 0.52, FLOOR_Y, FLOOR_Y + 0.24, 0.02));
    float taper = 0.11 + 0.05 * smoothstep(-0.1, -0.76, p.y);
    d = min(d, sdCyl(p, taper, FLOOR_Y, 0.0, 0.01));
    vec2 res = vec2(d, MAT_STONE);
    // brass cup under the sphere
    float cup = sdTorus(p - vec3(0.0, 0.01, 0.0), 0.16, 0.025);
    return opU(res, vec2(cup, MAT_BRASS));
}

vec2 colonnade(vec3 p)
{
    const float RING = 11.0;
    const float N = 18.0;
    float r = length(p.xz);
    float a = atan(p.z, p.x);
    float sector = TAU / N;
    a = mod(a + 0.5 * sector, sector) - 0.5 * sector;
    vec3 q = vec3(r * cos(a) - RING, p.y, r * sin(a));
    // fluted shaft
    // (cos 16x from cos x by four doublings: no angle needed)
    float fl2 = dot(q.xz, q.xz);
    float flute = 0.0;
    if (fl2 < 0.36) {
        float c = q.x * inversesqrt(max(fl2, 1e-12));
        c = 2.0 * c * c - 1.0;
        c = 2.0 * c * c - 1.0;
        c = 2.0 * c * c - 1.0;
        flute = 0.012 * (2.0 * c * c - 1.0);
    }
    float d = sdCyl(q, 0.4 + flute, FLOOR_Y, 5.6, 0.0);
    // base and capital, the same block: the nearer of the two is measured
    float blockY = q.y < 0.5 * (FLOOR_Y + 0.12 + 5.72) ? FLOOR_Y + 0.12 : 5.72;
    d = min(d, length(max(abs(q - vec3(0.0, blockY, 0.0)) - vec3(0.58, 0.12, 0.58), 0.0)) - 0.02);
    // ring beam on top
    vec2 beam = abs(vec2(r - RING, p.y - 6.15)) - vec2(0.62, 0.3);
    d = min(d, length(max(beam, 0.0)) + min(max(beam.x, beam.y), 0.0));
    return vec2(d, MAT_COLUMN);
}

// The sculpture alone: pedestal and armillary.
vec2 mapCentre(vec3 p)
{
    return opU(pedestal(p), armillary(p));
}

// Where a ray is within radius r of the vertical axis: (enter, leave),
// enter > leave when it never is.
vec2 cylinderSpan(vec3 ro, vec3 rd, float r)
{
    float a = max(dot(rd.xz, rd.xz), 1e-12);
    float b = dot(ro.xz, rd.xz);
    float disc = b * b - a * (dot(ro.xz, ro.xz) - r * r);
    float s = sqrt(max(disc, 0.0));
    return disc < 0.0 ? vec2(1e9, -1e9) : vec2(-b - s, -b + s) / a;
}

// Everything but the floor: the colonnade only near its ring, elsewhere a
// cheap lower bound.
vec2 mapObjects(vec3 p)
{
    vec2 res = mapCentre(p);
    float bound = max(abs(length(p.xz) - 11.0) - 0.9, p.y - TOP_Y);
    return opU(res, bound < 0.3 ? colonnade(p) : vec2(bound, MAT_COLUMN));
}

vec2 map(vec3 p)
{
    return opU(vec2(p.y - FLOOR_Y, MAT_FLOOR), mapObjects(p));
}

vec3 calcNormal(vec3 p)
{
    const vec2 e = vec2(1.0, -1.0) * 0.0007;
    return normalize(e.xyy * map(p + e.xyy).x + e.yyx * map(p + e.yyx).x +
                     e.yxy * map(p + e.yxy).x + e.xxx * map(p + e.xxx).x);
}

// Sphere-traces the objects where they can be: the sculpture inside its
// cylinder, then the colonnade inside its ring, each against its own
// distance only; the floor plane is met analytically, and a ray that climbs
// over the scene's top stops there. Returns the distance
// and the material, -1 for none (the sky): also when the steps run out.
// A hit is closer than eps times the distance.
//
// The look was made with the floor inside the traced distance, where a
// step is never longer than the height above the floor: a ray that grazes
// the floor upwards gets only so far in its steps (the floor's mirror then
// shows the sky, not the columns), and one that goes down settles on the
// floor a little short of it (the inlay lines sit there), or not in time
// (sky again). All three follow from the height in closed form.
vec2 march(vec3 ro, vec3 rd, int steps, float far, float eps)
{
    float height = max(ro.y - FLOOR_Y, 0.0);
    float n = float(steps - 1);
    float tEnd = far;
    float tFloor = 1e9;
    if (rd.y < 0.0) {
        // each step leaves (1 - a) of the height; settled at the first step
        // k where the height is below eps * t
        float a = -rd.y;
        float h0 = max(height - 0.01 * a, 0.0);
        float k = ceil(log(eps / (a + eps)) / log(max(1.0 - a, 1e-6)));
        if (k <= n) tFloor = 0.01 + h0 * (1.0 - pow(max(1.0 - a, 0.0), k)) / a;
        tEnd = min(tEnd, min(tFloor, height / a));
    } else if (rd.y > 0.0) {
        // the steps grow geometrically: t_k + h / s = (t_0 + h / s) (1 + s)^k
        float s = rd.y;
        float g = s > 1e-3 ? (pow(1.0 + s, n) - 1.0) / s : n * (1.0 + 0.5 * (n - 1.0) * s);
        float reach = 0.01 * (1.0 + s * g) + height * g;
        tEnd = min(tEnd, min(reach, max((TOP_Y - ro.y) / rd.y, 0.0)));
    }
    // the sculpture on its pedestal, inside an upright cylinder
    vec2 span = cylinderSpan(ro, rd, CENTRE_R);
    float dy = abs(rd.y) < 1e-6 ? 1e-6 : rd.y;
    vec2 slab = vec2((CENTRE_Y0 - ro.y) / dy, (CENTRE_Y1 - ro.y) / dy);
    float t = max(max(span.x, min(slab.x, slab.y)), 0.01);
    float t1 = min(min(span.y, max(slab.x, slab.y)), tEnd);
    vec2 hit = vec2(1e9, -1.0);
    bool done = false;
    for (int i = 0; i < steps; i++) {
        if (t > t1) break;
        vec2 h = mapCentre(ro + rd * t);
        if (abs(h.x) < eps * t) { hit = vec2(t, h.y); break; }
        t += h.x;
        // out of steps inside the sculpture: the whole ray is lost
        if (i == steps - 1) done = true;
    }
    // the colonnade, in the ring between its two cylinders and before the
    // sculpture's hit
    vec2 outer = cylinderSpan(ro, rd, RING_R1);
    vec2 inner = cylinderSpan(ro, rd, RING_R0);
    t = dot(ro.xz, ro.xz) < RING_R0 * RING_R0 ? inner.y : max(outer.x, 0.01);
    t1 = done ? -1.0 : min(min(outer.y, tEnd), hit.x);
    for (int i = 0; i < steps; i++) {
        if (t > t1) break;
        vec2 h = colonnade(ro + rd * t);
        if (abs(h.x) < eps * t) { hit = vec2(t, h.y); break; }
        t += h.x;
        if (i == steps - 1) done = true;
    }
    if (hit.y >= 0.0) return hit;
    return !done && tEnd == tFloor ? vec2(tFloor, MAT_FLOOR) : vec2(tEnd, -1.0);
}

// Only the sculpture casts shadows: the floor never shades a point above
// it from a bulb above it, and the columns stand too far from the bulbs
// (the shadow rays reach at most SHADOW_STEPS * 0.4 units) to shade
// anything but their own backs, which face away from the light.
float softShadow(vec3 ro, vec3 rd, float tmax)
{
    float res = 1.0;
    float t = 0.02;
    for (int i = 0; i < SHADOW_STEPS; i++) {
        float h = mapCentre(ro + rd * t).x;
        res = min(res, 10.0 * h / t);
        t += clamp(h, 0.03, 0.4);
        if (res < 0.02 || t > tmax) break;
    }
    return clamp(res, 0.0, 1.0);
}

// True when a shadow ray's soft cone (a tenth of the distance travelled)
// stays clear of the upright cylinder that holds the pedestal and the
// armillary, so softShadow would answer 1. The distance to the axis less a
// tenth of the way is convex along the ray: its minimum over the reach is at
// the clamped stationary point.
bool shadowClear(vec3 ro, vec3 rd, float tmax)
{
    const float AXIS_R = 0.95;
    float reach = min(tmax, float(SHADOW_STEPS) * 0.4);
    vec2 P = ro.xz;
    vec2 D = rd.xz;
    float k2 = dot(D, D);
    float tl = -dot(P, D) / max(k2, 1e-6);
    float dl = sqrt(max(dot(P, P) - tl * tl * k2, 0.0));
    float ts = k2 > 0.0101 ? tl + 0.1 * dl / sqrt(k2 * (k2 - 0.01)) : reach;
    ts = clamp(ts, 0.0, reach);
    return length(P + D * ts) - 0.1 * ts > AXIS_R;
}

float ambientOcclusion(vec3 p, vec3 n)
{
    float occ = 0.0;
    float w = 1.0;
    for (int i = 1; i <= 4; i++) {
        float h = 0.06 * float(i);
        occ += (h - map(p + n * h).x) * w;
        w *= 0.7;
    }
    return clamp(1.0 - 2.2 * occ, 0.0, 1.0);
}

// ---------------------------------------------------------------- sky

// The night's gradient and the horizon haze, without stars and aurora.
vec3 skyBase(vec3 rd)
{
    float h = rd.y;
    vec3 col = mix(vec3(0.022, 0.016, 0.03), vec3(0.002, 0.003, 0.012), smoothstep(-0.02, 0.45, h));
    return col + vec3(0.05, 0.022, 0.035) * exp(-abs(h) * 18.0);    // horizon haze
}

vec3 sky(vec3 rd)
{
    float h = rd.y;
    vec3 col = skyBase(rd);
    if (h > 0.0) {
        // stars: one candidate point per cell of a direction grid
        vec3 sg = rd * 140.0;
        vec3 cell = floor(sg);
        float s = hash12(cell.xy + cell.z * 17.31);
        vec3 sp = cell + 0.5 + 0.35 * (vec3(hash12(cell.yz + 3.1), hash12(cell.zx + 5.7), s) - 0.5);
        float star = smoothstep(0.12, 0.0, length(sg - sp)) * step(0.93, s);
        float tw = 0.6 + 0.4 * sin(fGlobalTime * 2.0 + s * 300.0);
        col += vec3(0.75, 0.8, 1.0) * star * tw * smoothstep(0.04, 0.25, h) * 1.2;
        // aurora: ridged curtains on three layers, shown where a slow
        // mask passes the threshold (the curtains only where it does)
        float mask = vnoise(rd.xz / (h + 0.2) * 0.9 + vec2(0.0, fGlobalTime * 0.01) + 40.0);
        mask = smoothstep(uSkyThreshold - 0.1, uSkyThreshold + 0.2, mask)
             * smoothstep(0.02, 0.3, h) * smoothstep(0.95, 0.35, h);
        if (mask <= 0.0) return col;
        vec3 aur = vec3(0.0);
        for (int k = 0; k < 3; k++) {
            float layer = 1.0 + float(k) * 0.35;
            vec2 q = rd.xz / (h + 0.08) * layer * 0.35 + vec2(fGlobalTime * 0.02, 0.0);
            float warp = vnoise(q * 0.6 + fGlobalTime * 0.03) * 2.5;
            float band = 1.0 - abs(2.0 * vnoise(vec2(q.x * 0.8 + warp, q.y * 0.25)) - 1.0);
            float b2 = band * band;
            band = b2 * b2 * b2 * b2 * band;
            vec3 tint = mix(vec3(0.08, 0.95, 0.5), vec3(0.55, 0.2, 1.0), float(k) * 0.5);
            aur += tint * band * (1.0 - float(k) * 0.25);
        }
        col += aur * mask * 0.2;
    }
    return col;
}

// ---------------------------------------------------------------- bulbs on a ray

// Light of the five bulbs seen along a ray segment [0, tmax]: the glass
// bodies, their coronas and halos, and the lens bloom.
vec3 bulbGlow(vec3 ro, vec3 rd, float tmax, bool direct)
{
    vec3 acc = vec3(0.0);
    for (int i = 0; i < 5; i++) {
        vec3 L = g_bulbLight[i];
        vec3 a = g_bulb[i];
        vec3 ba = g_bulbOpen[i] - a;      // the streak the shutter sees
        vec3 oa = ro - a;
        float e = dot(ba, ba);
        float d = dot(rd, ba);
        float f = dot(rd, oa);
        float s = 0.0;
        if (e > 1e-7) s = clamp((dot(ba, oa) - d * f) / max(e - d * d, 1e-7), 0.0, 1.0);
        float t = clamp(d * s - f, 0.0, tmax);
        if (e > 1e-7) s = clamp(dot(ro + rd * t - a, ba) / e, 0.0, 1.0);
        vec3 c = a + ba * s;
        float h = length(ro + rd * t - c);
        float streak = g_bulbStreak[i];
        float dist = max(length(c - ro), 0.05);

        // glass body: the sphere swept along the streak, with a soft,
        // pixel-wide edge
        float tc = d * s - f;
        if (tc > 0.0 && tc < tmax) {
            float fw = max(tc, 0.05) * 2.0 / (ZOOM * v2Resolution.y);
            float cover = 1.0 - smoothstep(BULB_R - fw, BULB_R + fw, h);
            if (cover > 0.0) {
                vec3 v = ro + rd * tc - c;
                float facing = sqrt(max(1.0 - dot(v, v) / (BULB_R * BULB_R), 0.0));
                vec3 n = normalize(v - rd * facing * BULB_R);
                float fres = pow(1.0 - facing, 3.0);
                // (stars and aurora are lost in so small a mirror)
                vec3 glass = skyBase(reflect(rd, n)) * fres + vec3(0.01);
                // tinted glass lit from inside, a white-hot filament in the middle
                vec3 hot = L * streak * (0.35 + 0.5 * fres + 30.0 * pow(facing, 24.0)) * (0.3 + 0.7 * uBulbFill / 2.2);
                acc += (glass + hot) * cover;
            }
        }
        float x = h / BULB_R;
        float glowI = uGlowInner * 0.12 / (x * x * x * x + 0.25);
        float glowO = uGlowOuter * 0.15 * exp(-x * 0.6);
        float ang = h / dist;
        float bloom = direct ? uBloomStrength * 0.03 / (1.0 + ang * ang * 500.0) : 0.0;
        acc += L * streak * (glowI + glowO + bloom);
    }
    return acc;
}

// ---------------------------------------------------------------- shading

struct Surface {
    vec3 albedo;
    vec3 spec;        // specular colour at normal incidence
    float gloss;      // Blinn-Phong exponent
    float mirror;     // share of a mirror reflection
};

Surface material(vec3 p, float m, inout vec3 n)
{
    // One angle and one pair of noise lookups serve every material: the
    // floor's, the stone's and the columns' inputs are picked before.
    float ang = atan(p.z, p.x);
    vec2 inA = m == MAT_FLOOR ? p.xz * 3.0 : m == MAT_STONE ? p.xz * 2.0 + p.y * 1.5 : vec2(ang * 20.0, p.y * 3.0);
    vec2 inB = m == MAT_FLOOR ? p.zx * 3.0 + 9.0 : p.zx * 8.0 + p.y * 6.0;
    float noiseA = vnoise(inA);
    float noiseB = vnoise(inB);
    Surface s;
    if (m == MAT_FLOOR) {
        float r = length(p.xz);
        // polished black tiles with brass inlay: rings and spokes
        float ringLine = abs(fract(r / 1.2 + 0.5) - 0.5) * 1.2;
        float spoke = abs(fract(ang / (TAU / 16.0) + 0.5) - 0.5) * (TAU / 16.0) * r;
        float inlay = 1.0 - smoothstep(0.008, 0.016, min(ringLine, r > 1.1 ? spoke : 1.0));
        vec2 tile = floor(vec2(r / 1.2, ang / (TAU / 16.0)));
        float v = hash12(tile + 7.0);
        s.albedo = mix(vec3(0.018, 0.017, 0.02) * (0.7 + 0.6 * v), vec3(0.25, 0.17, 0.08), inlay);
        s.spec = mix(vec3(0.04), vec3(1.0, 0.72, 0.4), inlay);
        s.gloss = mix(180.0, 60.0, inlay);
        s.mirror = mix(0.55 + 0.15 * v, 0.2, inlay);
        n = normalize(n + vec3(noiseA - 0.5, 0.0, noiseB - 0.5) * 0.015);
    } else if (m == MAT_BRASS) {
        s.albedo = vec3(0.05, 0.035, 0.015);
        s.spec = vec3(1.0, 0.7, 0.38);
        s.gloss = 90.0;
        s.mirror = 0.6;
    } else if (m == MAT_CORE) {
        s.albedo = vec3(0.01);
        s.spec = vec3(0.08);
        s.gloss = 400.0;
        s.mirror = 0.9;
    } else if (m == MAT_STONE) {
        float w = noiseA * 2.2 + noiseB * 0.7;
        float vein = 1.0 - smoothstep(0.0, 0.09, abs(sin(p.x * 3.0 + p.z * 2.1 + p.y * 2.5 + w)));
        s.albedo = vec3(0.02, 0.026, 0.028) + vec3(0.12, 0.12, 0.11) * vein;
        s.spec = vec3(0.04);
        s.gloss = 120.0;
        s.mirror = 0.25;
    } else {
        float grime = noiseA;
        s.albedo = vec3(0.26, 0.22, 0.19) * (0.6 + 0.4 * grime);
        s.spec = vec3(0.03);
        s.gloss = 16.0;
        s.mirror = 0.0;
    }
    return s;
}

vec3 lightSurface(vec3 p, vec3 n, vec3 rd, Surface s, bool shadows)
{
    vec3 col = vec3(0.0);
    for (int i = 0; i < 5; i++) {
        vec3 L = g_bulbLight[i] * uBulbFill;
        vec3 ld = g_bulb[i] - p;
        float d2 = dot(ld, ld);
        float d = sqrt(d2);
        ld /= d;
        float ndl = dot(n, ld);
        if (ndl <= 0.0) continue;
        vec3 I = L / (1.0 + d2 * 4.0);
        if (max(I.r, max(I.g, I.b)) < 0.002) continue;
        // faint, distant light is not worth a shadow ray
        float sh = 1.0;
        if (shadows && max(I.r, max(I.g, I.b)) > 0.03) {
            vec3 so = p + n * 0.01;
            if (!shadowClear(so, ld, d - BULB_R))
                sh = softShadow(so, ld, d - BULB_R);
        }
        vec3 hv = normalize(ld - rd);
        float spec = pow(max(dot(n, hv), 0.0), s.gloss) * (s.gloss + 8.0) / (8.0 * PI);
        col += I * sh * ndl * (s.albedo + s.spec * spec);
    }
    return col;
}

vec3 ambient(vec3 n, Surface s)
{
    vec3 avg = (g_bulbLight[0] + g_bulbLight[1] + g_bulbLight[2] + g_bulbLight[3] + g_bulbLight[4]) * 0.2;
    vec3 skyAmb = vec3(0.02, 0.02, 0.045) * (0.6 + 0.4 * n.y);
    return s.albedo * (skyAmb + avg * uBulbFill * 0.02);
}

// Distance haze, plus a mist that hugs the floor and glows with the bulbs.
vec3 fog(vec3 col, vec3 ro, vec3 rd, float t)
{
    float f = 1.0 - exp(-t * 0.045);
    vec3 fc = mix(vec3(0.012, 0.01, 0.022), vec3(0.03, 0.018, 0.035), exp(-abs(rd.y) * 6.0));
    col = mix(col, fc, f);
    // ground mist: density 0.05 * exp(-4 * height), integrated along the ray
    const float k = 4.0;
    float h0 = ro.y - FLOOR_Y;
    float dy = rd.y * k;
    float path = abs(dy) > 1e-4 ? (1.0 - exp(-dy * t)) / dy : t;
    float mist = 1.0 - exp(-0.05 * exp(-k * h0) * path);
    vec3 avg = (g_bulbLight[0] + g_bulbLight[1] + g_bulbLight[2] + g_bulbLight[3] + g_bulbLight[4]) * 0.2;
    return mix(col, vec3(0.008, 0.008, 0.016) + avg * uBulbFill * 0.03, mist);
}

// One bounce: what a mirror at p sees in direction rd (no shadows, no AO).
vec3 reflection(vec3 p, vec3 rd)
{
    vec2 hit = march(p, rd, REFLECT_STEPS, 25.0, REFLECT_EPS);
    // one sky serves the miss and the hit's own mirror
    bool miss = hit.y < 0.0;
    vec3 q = p + rd * hit.x;
    vec3 n = calcNormal(q);
    Surface s = material(q, hit.y, n);
    vec3 skyCol = sky(miss ? rd : reflect(rd, n));
    vec3 col = lightSurface(q, n, rd, s, false) + ambient(n, s) + s.spec * skyCol * s.mirror * 0.5;
    col = miss ? skyCol : fog(col, p, rd, hit.x);
    return col + bulbGlow(p, rd, miss ? 25.0 : hit.x, false);
}

// ---------------------------------------------------------------- main

void main()
{
    vec2 px = gl_FragCoord.xy;
    vec2 uv = (2.0 * px - v2Resolution) / v2Resolution.y;

    // A per-pixel instant inside the shutter; the frame's own seed keeps the
    // pattern moving, also while the timeline is paused.
    float seed = fract(fGlobalTime * 7.13 + fFrameTime * 91.7);
    float jitter = fract(52.9829189 * fract(dot(px, vec2(0.06711056, 0.00583715))) + seed * 0.618034);
    float shutter = max(uMbShutter, 0.0);
    float tCam = fGlobalTime - jitter * shutter * max(uCameraMotionBlur, 0.0);
    float lightShutter = shutter * max(uLightMotionBlur, 0.0);
    g_time = fGlobalTime;
    g_rotMeridian = rot(g_time * 0.21);
    g_rotBand = rot(0.41 + 0.25 * sin(g_time * 0.37));
    g_rotGimbal = rot(g_time * 0.53);
    g_rotInner = rot(g_time * 0.71 + 1.0);
    g_rotCore = rot(-g_time * 0.4);
    g_rotCoreTilt = rot(0.3);

    float layoutW[5];
    modeWeights(uBulbLayoutMode, layoutW);
    for (int i = 0; i < 5; i++) {
        g_bulb[i] = bulbPos(i, fGlobalTime, layoutW);
        g_bulbOpen[i] = bulbPos(i, fGlobalTime - lightShutter, layoutW);
        // power averaged over the shutter, so strobes and flicker blur
        float powerW[5];
        modeWeights(uBulbPowerMode[i], powerW);
        float pw = 0.0;
        for (int k = 0; k < 4; k++)
            pw += bulbPower(i, fGlobalTime - lightShutter * (float(k) + 0.5) * 0.25, powerW);
        g_bulbLight[i] = BULB_COL[i] * pw * 0.25 * BULB_INTENSITY;
        vec3 ba = g_bulbOpen[i] - g_bulb[i];
        g_bulbStreak[i] = 1.0 / (1.0 + sqrt(dot(ba, ba)) / (2.0 * BULB_R));
    }

    float cameraW[5];
    modeWeights(uCameraMode, cameraW);
    vec3 ro;
    mat3 cam;
    cameraPose(tCam, cameraW, ro, cam);
    vec3 rd = cam * normalize(vec3(uv, ZOOM));

    vec2 hit = march(ro, rd, PRIMARY_STEPS, FAR, PRIMARY_EPS);
    vec3 col;
    float depth;
    vec3 p = ro + rd * hit.x;
    if (hit.y < 0.0) {
        col = sky(rd);
        depth = 1e4;
        hit.x = FAR;
    } else {
        vec3 n = calcNormal(p);
        Surface s = material(p, hit.y, n);
        float ao = ambientOcclusion(p, n);
        col = lightSurface(p, n, rd, s, true) + ambient(n, s) * ao;
        if (s.mirror > 0.0 && hit.x < 22.0) {
            vec3 rr = reflect(rd, n);
            float fres = s.mirror + (1.0 - s.mirror) * pow(1.0 - max(dot(n, -rd), 0.0), 5.0);
            col += reflection(p + n * 0.01, rr) * s.spec / max(s.spec.g, 0.04) * fres * mix(0.35, 1.0, ao)
                 * (s.spec.g > 0.5 ? 1.0 : 0.6);
        }
        col = fog(col, ro, rd, hit.x);
        depth = hit.x * dot(rd, cam[2]);
    }
    col += bulbGlow(ro, rd, hit.x, true);

    // vignette
    vec2 vq = px / v2Resolution - 0.5;
    col *= 1.0 - clamp(uVignette, 0.0, 2.0) * smoothstep(0.15, 0.9, dot(vq, vq) * 2.4);

    // blur radius: thin-lens circle of confusion plus the camera's smear
    float focus = max(uFocusDist, 0.05);
    float coc = max(uDofAperture, 0.0) * abs(1.0 / max(depth, 0.05) - 1.0 / focus) * 0.25 * ZOOM;
    vec3 roOpen;
    mat3 camOpen;
    cameraPose(fGlobalTime - shutter * max(uCameraMotionBlur, 0.0), cameraW, roOpen, camOpen);
    vec3 target = hit.y < 0.0 ? ro + rd * 1e3 : p;
    vec3 a = transpose(cam) * (target - ro);
    vec3 b = transpose(camOpen) * (target - roOpen);
    float smear = length(a.xy / max(a.z, 0.05) - b.xy / max(b.z, 0.05)) * ZOOM * 0.25;
    float radius = clamp(max(coc, smear), 0.0, 0.04);

    fragColor = vec4(max(col, 0.0), radius);
}
