// Full-screen plasma: three moving sine fields, tinted, brightened on the beat.
uniform float time;
uniform float beat;
uniform vec3 tint;
varying vec2 uv;

void main() {
    vec2 p = uv * 14.0;
    float v = sin(p.x + time) + sin(p.y * 1.3 - time * 0.7) + sin((p.x + p.y) * 0.7 + time * 1.3);
    v += sin(length(p - vec2(2.5, 3.5)) * 1.5 - time * 2.0);
    vec3 c = 0.5 + 0.5 * vec3(sin(v * 1.2), sin(v * 1.2 + 2.1), sin(v * 1.2 + 4.2));
    gl_FragColor = vec4(c * tint * (0.55 + 0.35 * beat), 1.0);
}
