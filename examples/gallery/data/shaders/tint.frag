// Shows a texture with its colour channels rotated by `shift` and rippled.
uniform sampler2D tex;
uniform float shift;
varying vec2 uv;

void main() {
    vec2 p = uv + vec2(0.01 * sin(uv.y * 40.0 + shift * 6.0), 0.0);
    vec3 c = texture2D(tex, p).rgb;
    gl_FragColor = vec4(mix(c, c.gbr, shift), 1.0);
}
