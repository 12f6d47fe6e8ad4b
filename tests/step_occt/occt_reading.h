/* OpenCASCADE's reading of a STEP file, as the comparison tests and the benchmark see it:
 * the assembly tree its XCAF document holds (every placed solid with its composed
 * placement), and for every distinct solid its exact area, volume and bounding box, its
 * faces' colours and its layers.  Plain records only, so no OpenCASCADE header reaches
 * the tests; lengths in metres.  OpenCASCADE is a test-only oracle: this file and
 * occt_reading.cpp are built into the comparison tests and one benchmark, nothing else. */
#ifndef TESTS_STEP_OCCT_OCCT_READING_H
#define TESTS_STEP_OCCT_OCCT_READING_H

#include <array>
#include <map>
#include <string>
#include <vector>

namespace occt {

using Rgb = std::array<double, 3>; /* 0 to 1, as written in the file (sRGB) */
using Matrix = std::array<std::array<double, 4>, 4>;

/* One distinct solid (or sheet: a shell or face outside any solid) of one part. */
struct Solid {
    std::string product; /* the part's name */
    bool closed = true;  /* a solid; false for a sheet */
    int faces = 0;
    double area = 0.0, volume = 0.0; /* m², m³ (volume 0 for a sheet) */
    std::array<double, 3> low{}, high{}; /* exact bounding box in the part's coordinates */
    std::map<Rgb, int> face_colours;     /* colour -> faces: the face's own, else the solid's, else the part's */
    int uncoloured_faces = 0;
    std::map<Rgb, int> edge_colours; /* colour -> edges: the edge's own curve colour, else the solid's */
    int uncoloured_edges = 0;
    std::vector<std::string> layers;      /* of the solid, else of its part */
    std::map<std::string, int> face_layers; /* layer -> faces on it */
};

/* One solid placed in the whole tree: solid index and the composed placement, part
 * coordinates to the top's, metres. */
struct Leaf {
    int solid = 0;
    Matrix placement{};
    std::vector<std::string> path; /* names of the assemblies from the top down to the part */
};

struct Reading {
    bool ok = false;
    std::string error;
    long components = 0; /* distinct assemblies and parts reached from the top shapes */
    long instances = 0;  /* component usages of the distinct assemblies */
    long usages = 0;     /* NEXT_ASSEMBLY_USAGE_OCCURRENCE and MAPPED_ITEM records parsed, sibling files included */
    std::vector<Solid> solids;
    std::vector<Leaf> leaves;
    std::vector<std::string> layer_names; /* the top file's distinct layer names, in its order */
};

/* Reads, transfers and walks the file; geometry: also the exact properties of each solid. */
Reading read(const std::string& path, bool geometry);

/* The benchmark's share: read and transfer the file into a document (false on failure). */
bool read_and_transfer(const std::string& path);

/* Read and transfer the file, then mesh every solid at the chord
 * (metres) and angle (radians) tolerance.  Returns the triangles made, -1 on failure. */
long read_and_mesh(const std::string& path, double chord, double angle);

} // namespace occt

#endif
