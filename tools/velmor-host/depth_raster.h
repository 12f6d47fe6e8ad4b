/* The report's drawings with hidden surfaces removed: a depth-buffered rasteriser of
 * screen-space triangles (shaded by a fixed light, smooth where the mesh's corner
 * normals are) and of lines that show only where nothing lies in front of them, drawn
 * at twice the size and averaged down, so edges are smooth. */
#ifndef VELMOR_HOST_DEPTH_RASTER_H
#define VELMOR_HOST_DEPTH_RASTER_H

#include <cstdint>
#include <vector>
#include "png_image.h"

/* A point on the screen in output pixels, depth in the same pixels, growing towards the
 * viewer. */
struct ScreenVertex {
    double x, y, depth;
};

struct Shade {
    double r, g, b; /* 0 to 1 */
};

class DepthRaster {
public:
    DepthRaster(int width, int height, Shade background);
    /* Fills the triangle where it lies in front of what is drawn already; each corner
     * has its own colour, blended across. */
    void triangle(const ScreenVertex corners[3], const Shade colours[3]);
    /* A line `width` output pixels wide, shown where no surface lies more than a pixel or
     * two in front of it (so an edge on a surface shows, one behind it does not). */
    void line(const ScreenVertex& from, const ScreenVertex& to, Shade colour, double width);
    /* The image at its output size. */
    RgbImage image() const;

private:
    static const int factor = 2; /* samples per output pixel across */
    int width_, height_;         /* in samples */
    std::vector<uint32_t> colour_; /* 0xRRGGBB a sample */
    std::vector<float> depth_;
};

#endif
