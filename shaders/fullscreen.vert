#version 420 core
// One triangle that covers the viewport, from the vertex index alone:
// vertices (-1,-1), (3,-1), (-1,3). No attributes, no buffers.
out vec2 vUv;

void main()
{
    vec2 p = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;
    vUv = p * 0.5 + 0.5;
    gl_Position = vec4(p, 0.0, 1.0);
}
