#version 420 core
// Vanterra: the covering triangle shared by both passes.
//
// No vertex buffers: vertex 0, 1 and 2 become (-1,-1), (3,-1) and (-1,3) in
// clip space, one triangle whose inside holds the whole viewport. The
// fragment shaders work from gl_FragCoord and v2Resolution; vUv is the
// viewport position in 0..1 for passes that prefer it.

out vec2 vUv;

void main()
{
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    vUv = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
