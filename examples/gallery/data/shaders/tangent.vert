// Colours each vertex by its tangent and binormal directions.
attribute vec3 rm_Tangent;
attribute vec3 rm_Binormal;
varying vec3 colour;

void main() {
    colour = 0.5 + 0.5 * normalize(rm_Tangent) * 0.6 + 0.5 * normalize(rm_Binormal).zxy * 0.4;
    gl_Position = ftransform();
}
