/* The depth-buffered rasteriser of the report's drawings (depth_raster.h). */
#include "depth_raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Turns triangles and lines into an RGB picture by way of two sample grids twice as wide and high
// as the output, one for packed colour and one for depth. Triangles test and update both grids;
// lines read depth but write only colour, so a triangle drawn later can cover a line, and surfaces
// need to be drawn before the lines meant to lie on them. Reading the picture averages each
// two-by-two block of samples and leaves the grids as they were.
uint32_t packed(double r, double g, double b)
{
    // Clamping keeps each channel within its own eight bits of the packed word; adding 0.5 rounds
    // to nearest, so 0.5 gives 128.
    auto channel = [](double value) { return static_cast<uint32_t>(std::clamp(value, 0.0, 1.0) * 255.0 + 0.5); };
    return channel(r) << 16 | channel(g) << 8 | channel(b);
}

} // namespace

// A size below 1 becomes one output pixel, two samples each way. Depth starts at minus infinity,
// so the first finite depth drawn at a sample beats the background.
DepthRaster::DepthRaster(int width, int height, Shade background)
    : width_(std::max(1, width) * factor), height_(std::max(1, height) * factor),
      colour_(static_cast<size_t>(width_) * static_cast<size_t>(height_), packed(background.r, background.g, background.b)),
      depth_(static_cast<size_t>(width_) * static_cast<size_t>(height_), -std::numeric_limits<float>::infinity())
{
}

void DepthRaster::triangle(const ScreenVertex corners[3], const Shade colours[3])
{
    double x[3], y[3], z[3];
    for (int k = 0; k < 3; ++k)
        x[k] = corners[k].x * factor, y[k] = corners[k].y * factor, z[k] = corners[k].depth * factor;
    // Twice the signed area. Dividing the weights by it cancels the winding's sign, so triangles
    // of either winding are filled.
    double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    // Written as a negated test so that a NaN coordinate is rejected along with a triangle seen
    // edge-on, before the division below.
    if (!(std::fabs(area) > 1e-12))
        return;
    // The bounding box is cut to the grid; for a triangle wholly outside, low passes high and the
    // loops do nothing.
    int low_x = std::max(0, static_cast<int>(std::floor(std::min({x[0], x[1], x[2]}))));
    int high_x = std::min(width_ - 1, static_cast<int>(std::ceil(std::max({x[0], x[1], x[2]}))));
    int low_y = std::max(0, static_cast<int>(std::floor(std::min({y[0], y[1], y[2]}))));
    int high_y = std::min(height_ - 1, static_cast<int>(std::ceil(std::max({y[0], y[1], y[2]}))));
    double inverse = 1.0 / area;
    /* The barycentric weights (each the sub-triangle opposite a corner) are linear on the
     * screen: worked out at the row's first sample, then stepped along it. */
    double step0 = (y[1] - y[2]) * inverse, step1 = (y[2] - y[0]) * inverse;
    for (int py = low_y; py <= high_y; ++py) {
        double sy = py + 0.5, sx = low_x + 0.5;
        double w0 = ((x[1] - sx) * (y[2] - sy) - (x[2] - sx) * (y[1] - sy)) * inverse;
        double w1 = ((x[2] - sx) * (y[0] - sy) - (x[0] - sx) * (y[2] - sy)) * inverse;
        size_t at = static_cast<size_t>(py) * static_cast<size_t>(width_) + static_cast<size_t>(low_x);
        for (int px = low_x; px <= high_x; ++px, ++at, w0 += step0, w1 += step1) {
            double w2 = 1.0 - w0 - w1;
            if (w0 < 0 || w1 < 0 || w2 < 0)
                continue;
            float depth = static_cast<float>(w0 * z[0] + w1 * z[1] + w2 * z[2]);
            // Larger depth is nearer. On a tie the earlier triangle keeps the sample.
            if (depth <= depth_[at])
                continue;
            depth_[at] = depth;
            colour_[at] = packed(w0 * colours[0].r + w1 * colours[1].r + w2 * colours[2].r,
                                 w0 * colours[0].g + w1 * colours[1].g + w2 * colours[2].g,
                                 w0 * colours[0].b + w1 * colours[1].b + w2 * colours[2].b);
        }
    }
}

void DepthRaster::line(const ScreenVertex& from, const ScreenVertex& to, Shade colour, double width)
{
    /* A surface may come this close in front of a line on it: the depth step of a steep
     * surface across the line's width, and no more than a thin part's thickness. */
    const float allowance = static_cast<float>((1.5 + width) * factor);
    double x0 = from.x * factor, y0 = from.y * factor, x1 = to.x * factor, y1 = to.y * factor;
    double z0 = from.depth * factor, z1 = to.depth * factor;
    // With two samples per pixel the radius in samples equals the width in pixels: width 1 gives
    // radius 1. The floor of 0.5 keeps very thin lines from vanishing.
    double half = std::max(0.5, width * factor / 2.0);
    /* Round stamps along the line a sample apart: closer than their radius, so the line
     * keeps its width between them. */
    double length = std::hypot(x1 - x0, y1 - y0);
    // At least one step, so a line of zero length still draws a dot and the division by steps is
    // defined.
    int steps = std::max(1, static_cast<int>(std::ceil(length)));
    int reach = static_cast<int>(std::ceil(half));
    uint32_t stroke = packed(colour.r, colour.g, colour.b);
    for (int s = 0; s <= steps; ++s) {
        double t = static_cast<double>(s) / steps;
        double cx = x0 + (x1 - x0) * t, cy = y0 + (y1 - y0) * t;
        float depth = static_cast<float>(z0 + (z1 - z0) * t);
        int centre_x = static_cast<int>(std::floor(cx)), centre_y = static_cast<int>(std::floor(cy));
        int low_y = std::max(0, centre_y - reach), high_y = std::min(height_ - 1, centre_y + reach);
        int low_x = std::max(0, centre_x - reach), high_x = std::min(width_ - 1, centre_x + reach);
        for (int py = low_y; py <= high_y; ++py) {
            double dy = py + 0.5 - cy;
            size_t row = static_cast<size_t>(py) * static_cast<size_t>(width_);
            for (int px = low_x; px <= high_x; ++px) {
                double dx = px + 0.5 - cx;
                if (dx * dx + dy * dy > half * half)
                    continue;
                size_t at = row + static_cast<size_t>(px);
                // The stamp's centre depth serves for its whole disc. Depth is not stored, so
                // where lines cross the later one wins.
                if (depth + allowance >= depth_[at])
                    colour_[at] = stroke;
            }
        }
    }
}

RgbImage DepthRaster::image() const
{
    RgbImage image;
    image.width = width_ / factor;
    image.height = height_ / factor;
    image.rgb.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3);
    uint8_t* out = image.rgb.data();
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            uint32_t sum[3] = {0, 0, 0};
            for (int sy = 0; sy < factor; ++sy)
                for (int sx = 0; sx < factor; ++sx) {
                    uint32_t sample = colour_[static_cast<size_t>(y * factor + sy) * static_cast<size_t>(width_) +
                                              static_cast<size_t>(x * factor + sx)];
                    sum[0] += sample >> 16, sum[1] += sample >> 8 & 0xFF, sum[2] += sample & 0xFF;
                }
            // Adding half the divisor rounds to nearest: two samples of 255 and two of 0 sum to
            // 510, and (510 + 2) / 4 gives 128.
            for (uint32_t channel : sum)
                *out++ = static_cast<uint8_t>((channel + factor * factor / 2) / (factor * factor));
        }
    return image;
}
