// Three-band shading from a light that turns with time, striped by the texture coordinate.
uniform float time;
varying vec3 normal;
varying vec2 uv;

void main() {
    vec3 light = normalize(vec3(sin(time), 0.6, cos(time)));
    float d = max(dot(normalize(normal), light), 0.0);
    float band = d > 0.7 ? 1.0 : d > 0.3 ? 0.6 : 0.25;
    float stripe = step(0.5, fract(uv.x * 4.0));
    gl_FragColor = vec4(band * mix(vec3(1.0, 0.5, 0.2), vec3(0.3, 0.7, 1.0), stripe), 1.0);
}
