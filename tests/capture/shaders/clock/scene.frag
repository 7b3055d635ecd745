#version 420 core
// Clock, scene pass: black; the post pass draws the clock.
out vec4 fragColor;
void main()
{
    fragColor = vec4(0.0, 0.0, 0.0, 1.0);
}
