#pragma once

namespace Rivulo::Platform::Graphics {

// Straight (not premultiplied) colour, each part 0 to 1.
struct Color {
    float R = 0;
    float G = 0;
    float B = 0;
    float A = 1;
};

}  // namespace Rivulo::Platform::Graphics
