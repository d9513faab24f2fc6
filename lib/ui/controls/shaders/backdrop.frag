#version 440
// BackDrop's last stage over the blurred backdrop: saturation, then the tint blended in soft-light
// mode with the tint's alpha (the colour over the backdrop, both premultiplied in and out).

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 tint;         // not premultiplied
    float saturation;
};
layout(binding = 1) uniform sampler2D source;

float softLight(float b, float s) {
    if (s <= 0.5)
        return b - (1.0 - 2.0 * s) * b * (1.0 - b);
    float d = b <= 0.25 ? ((16.0 * b - 12.0) * b + 4.0) * b : sqrt(b);
    return b + (2.0 * s - 1.0) * (d - b);
}

void main() {
    vec4 back = texture(source, qt_TexCoord0);
    float ab = back.a;
    vec3 cb = ab > 0.0 ? back.rgb / ab : vec3(0.0);
    float luma = dot(cb, vec3(0.2126, 0.7152, 0.0722));
    cb = clamp(mix(vec3(luma), cb, saturation), 0.0, 1.0);

    float as = tint.a;
    vec3 cs = tint.rgb;
    vec3 blend = vec3(softLight(cb.r, cs.r), softLight(cb.g, cs.g), softLight(cb.b, cs.b));
    vec3 rgb = (1.0 - as) * ab * cb + (1.0 - ab) * as * cs + as * ab * blend;
    float a = as + ab - as * ab;
    fragColor = vec4(rgb, a) * qt_Opacity;
}
