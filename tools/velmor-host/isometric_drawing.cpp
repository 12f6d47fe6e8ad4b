/* Isometric drawings of host bodies from their kernel geometry and mesh (see
 * isometric_drawing.h). */
#include "isometric_drawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include "depth_raster.h"
#include "report_formatting.h"

namespace {

// Turns host bodies into SVG drawings that combine a depth-tested raster image with vector shapes
// a reader can point at. Both entry points first compute one Fit from model space to the screen
// and use it for the image and the shapes alike, so the two coincide. Meshes go through prepared
// and draw_body into a DepthRaster, whose image is embedded in the SVG. A part drawing adds a
// shape for each face and edge, and paints faces without mesh triangles as polygons from far to
// near. An assembly drawing adds the outlines of each instance instead.
const char* const plain_edge_colour = "#1f2328";
// This and the other two colours must stay in the form "#rrggbb": they are written into the SVG as
// they are and also parsed by shade_of.
const char* const uncoloured_fill = "#b8bcc2";
const char* const backdrop_colour = "#f6f8fa";

// A position in SVG's sense: y grows downwards.
struct ScreenPoint {
    double x, y;
};

/* The view looks from (+1, -1, +1): screen right (1, 1, 0)/sqrt 2, screen up
 * (-1, 1, 2)/sqrt 6; depth grows towards the viewer. */
ScreenPoint project(const bvk::Point& p)
{
    // The minus sign turns screen up into SVG's downward y. The model point (1, 0, 0) lands at
    // about (0.71, 0.41), right and down, and (0, 0, 1) at (0, -0.82), straight up.
    return {(p.x + p.y) / std::sqrt(2.0), -(-p.x + p.y + 2.0 * p.z) / std::sqrt(6.0)};
}

double depth_of(const bvk::Point& p)
{
    return (p.x - p.y + p.z) / std::sqrt(3.0);
}

// A uniform scale followed by a shift, applied after the projection. One scale for both directions
// keeps the isometric angles true.
struct Fit {
    double scale = 1.0, offset_x = 0.0, offset_y = 0.0;
    ScreenPoint apply(const bvk::Point& p) const
    {
        ScreenPoint s = project(p);
        return {s.x * scale + offset_x, s.y * scale + offset_y};
    }
};

/* The points along one edge from vertex `from`, ends included. */
std::vector<bvk::Point> edge_points(const bvk::BodyGeometry& geometry, size_t edge, int from)
{
    const std::pair<int, int>& ends = geometry.edges[edge];
    std::vector<bvk::Point> points;
    // A polyline of fewer than two points cannot be drawn, so the edge falls back to the straight
    // line between its end vertices.
    if (edge < geometry.edge_polylines.size() && geometry.edge_polylines[edge].size() >= 2)
        points = geometry.edge_polylines[edge];
    else
        points = {geometry.vertices[static_cast<size_t>(ends.first)], geometry.vertices[static_cast<size_t>(ends.second)]};
    // Stored points run from the edge's first vertex, so a loop passing the edge the other way
    // needs them reversed. A closed edge has equal ends and keeps its stored direction.
    if (from != ends.first)
        std::reverse(points.begin(), points.end());
    return points;
}

// One boundary loop made ready for drawing. The lists edges and edge_starts run in parallel: entry
// k of the second is the vertex from which the loop enters edge k.
struct Face {
    size_t body = 0;
    size_t index = 0;
    std::vector<bvk::Point> outline;
    std::vector<size_t> edges; /* boundary edges, in loop order */
    std::vector<int> edge_starts;
    double depth = 0.0;
    bool wraps = false; /* the loop meets a vertex twice, as round a cylinder: drawn by its hull */
};

/* A loop's outline through the edges' polylines, and the edges it runs along. */
Face face_of(const bvk::BodyGeometry& geometry, const std::map<std::pair<int, int>, size_t>& edge_of_pair,
             size_t body, size_t index)
{
    Face face;
    face.body = body;
    face.index = index;
    const std::vector<int>& loop = geometry.faces[index];
    // Sorting a copy brings repeated vertices together for adjacent_find; the loop itself must
    // keep its order for the walk below. A loop 0, 0, 1, 1 therefore wraps, while 0, 1, 2, 3 does
    // not.
    std::vector<int> sorted = loop;
    std::sort(sorted.begin(), sorted.end());
    face.wraps = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    for (size_t k = 0; k < loop.size(); ++k) {
        int from = loop[k];
        // The remainder closes the loop by joining the last vertex to the first.
        int to = loop[(k + 1) % loop.size()];
        face.outline.push_back(geometry.vertices[static_cast<size_t>(from)]);
        // The map is keyed with the smaller vertex first, so the edge is found whichever way the
        // loop runs along it.
        auto edge = edge_of_pair.find({std::min(from, to), std::max(from, to)});
        if (edge == edge_of_pair.end()) /* also a loop of one vertex with no closed edge */
            continue;
        std::vector<bvk::Point> along = edge_points(geometry, edge->second, from);
        // Both ends are left out: the start vertex was just added and the end vertex is added by
        // the next step, so no corner appears twice.
        for (size_t i = 1; i + 1 < along.size(); ++i)
            face.outline.push_back(along[i]);
        face.edges.push_back(edge->second);
        face.edge_starts.push_back(from);
    }
    for (const bvk::Point& p : face.outline)
        face.depth += depth_of(p);
    // The mean depth of the outline points is the face's place in the far-to-near order. Dividing
    // by 1 for an empty outline avoids a division of zero by zero.
    face.depth /= face.outline.empty() ? 1.0 : static_cast<double>(face.outline.size());
    return face;
}

/* The fixed light of every drawing (a unit direction), and how much darker than its
 * colour a surface turned fully away from it is drawn. */
const double light[3] = {0.267, -0.535, 0.802};
// Used in two forms that must agree: shading_of returns it as the opacity of a black overlay, and
// lightness subtracts it from a colour factor of 1.
const double darkest_shading = 0.45;

/* How much darker than its colour a face is drawn: by how far its normal turns from
 * the light.  0 for a face with no area. */
double shading_of(const std::vector<bvk::Point>& outline)
{
    double nx = 0, ny = 0, nz = 0; /* Newell's normal */
    // Summing over all sides gives a usable normal for concave and slightly bent outlines too,
    // where three chosen corners could mislead.
    for (size_t i = 0; i < outline.size(); ++i) {
        const bvk::Point& a = outline[i];
        const bvk::Point& b = outline[(i + 1) % outline.size()];
        nx += (a.y - b.y) * (a.z + b.z);
        ny += (a.z - b.z) * (a.x + b.x);
        nz += (a.x - b.x) * (a.y + b.y);
    }
    double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (length == 0.0)
        return 0.0;
    nx /= length, ny /= length, nz /= length;
    if (nx - ny + nz < 0) /* towards the viewer, so sheets seen from behind shade alike */
        nx = -nx, ny = -ny, nz = -nz;
    // Surfaces turned away from the light are clamped to 0, so none gets darker than the limit. A
    // level top face with normal (0, 0, 1) has facing 0.802 and is darkened by 0.45 * 0.198, about
    // 0.09.
    double facing = std::fmax(0.0, nx * light[0] + ny * light[1] + nz * light[2]);
    return darkest_shading * (1.0 - facing);
}

/* A number to a tenth, as "%.1f" writes it but without the formatter's cost: a drawing
 * of thousands of instances writes hundreds of thousands of them. */
void append_tenths(std::string& text, double value)
{
    // Rounding comes before the sign is tested, so -2.34 becomes -23 and prints as "-2.3", while
    // -0.04 becomes 0 and prints as "0.0" without a minus.
    long tenths = std::lround(value * 10.0);
    if (tenths < 0) {
        text += '-';
        tenths = -tenths;
    }
    text += std::to_string(tenths / 10);
    text += '.';
    text += static_cast<char>('0' + tenths % 10);
}

// Writes the form the SVG points attribute takes, "x,y" pairs separated by spaces; an empty list
// gives an empty string.
std::string screen_points_text(const std::vector<ScreenPoint>& points)
{
    std::string text;
    for (const ScreenPoint& s : points) {
        if (!text.empty())
            text += ' ';
        append_tenths(text, s.x);
        text += ',';
        append_tenths(text, s.y);
    }
    return text;
}

std::vector<ScreenPoint> on_screen(const Fit& fit, const std::vector<bvk::Point>& points)
{
    std::vector<ScreenPoint> screen;
    for (const bvk::Point& p : points)
        screen.push_back(fit.apply(p));
    return screen;
}

std::string points_text(const Fit& fit, const std::vector<bvk::Point>& points)
{
    return screen_points_text(on_screen(fit, points));
}

/* The convex hull of points on the screen (monotone chain), counter-clockwise. */
std::vector<ScreenPoint> hull_of(std::vector<ScreenPoint> points)
{
    // The chain below relies on this order: by x, and by y where x is equal.
    std::sort(points.begin(), points.end(),
              [](const ScreenPoint& a, const ScreenPoint& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (points.size() < 3)
        return points;
    // The cross product of o-a and o-b: positive for a left turn with y taken upwards, zero when
    // the three points are in line.
    auto turn = [](const ScreenPoint& o, const ScreenPoint& a, const ScreenPoint& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    // Room for both chains before the surplus points are dropped; k is the number of entries in
    // use.
    std::vector<ScreenPoint> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        // Testing for <= 0 also drops points in line and duplicates, so callers may pass the same
        // corner many times.
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    // The way back starts at the last point but one, since the last already ends the first chain.
    // The bound k + 1 keeps that finished chain from being popped.
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    // The second chain ends on the starting point, which is already the first entry, so the repeat
    // is cut off.
    hull.resize(k - 1);
    return hull;
}

std::string entity_title(const char* kind, size_t index, const std::string& name)
{
    std::string title = std::string(kind) + " " + std::to_string(index);
    if (!name.empty())
        title += " \"" + name + "\"";
    // The assembled title is escaped as a whole, so quotes and angle brackets in a host name
    // cannot break the markup.
    return "<title>" + html_escape(title) + "</title>";
}

/* An edge as a polyline in its colour; an invisible one (over the raster image, which
 * shows the edge) only names it on hovering. */
std::string edge_element(const Fit& fit, const DrawnBody& body, size_t body_index, size_t edge, int from, bool visible)
{
    // The record may list fewer edges than the geometry has. An edge beyond its end is treated as
    // colour 0 and unnamed.
    const qsim::FaceRecord* record = edge < body.record->edges.size() ? &body.record->edges[edge] : nullptr;
    int colour = record != nullptr ? record->color : 0;
    std::string stroke = css_palette_colour(colour, plain_edge_colour);
    // The invisible form keeps a stroke 5 wide at opacity 0: SVG still lets such a stroke receive
    // the pointer, and the extra width makes a thin edge easier to hit. In the visible form,
    // coloured edges are drawn thicker than plain ones.
    std::string element = "<polyline class=\"edge\" data-body=\"" + std::to_string(body_index) + "\" data-edge=\"" +
                          std::to_string(edge) + "\" points=\"" +
                          points_text(fit, edge_points(*body.geometry, edge, from)) + "\" stroke=\"" + stroke +
                          (visible ? std::string("\" stroke-width=\"") + (colour != 0 ? "2.6" : "1.2")
                                   : std::string("\" stroke-opacity=\"0\" stroke-width=\"5")) +
                          "\" fill=\"none\">";
    return element + entity_title("edge", edge, record != nullptr ? record->name : "") + "</polyline>\n";
}

Fit fit_into(const std::vector<DrawnBody>& bodies, int width, int height, int margin)
{
    // Starts inside out so that the first point sets all four limits. With no points the spans
    // stay negative and the scale below falls back to 1.
    double low_x = 1e300, low_y = 1e300, high_x = -1e300, high_y = -1e300;
    auto extend = [&](const bvk::Point& p) {
        ScreenPoint s = project(p);
        low_x = std::fmin(low_x, s.x), high_x = std::fmax(high_x, s.x);
        low_y = std::fmin(low_y, s.y), high_y = std::fmax(high_y, s.y);
    };
    for (const DrawnBody& body : bodies) {
        for (const bvk::Point& p : body.geometry->vertices)
            extend(p);
        // Curved edges can bulge beyond their end vertices, so their polylines must count too or
        // they could leave the picture.
        for (const std::vector<bvk::Point>& polyline : body.geometry->edge_polylines)
            for (const bvk::Point& p : polyline)
                extend(p);
    }
    Fit fit;
    double span_x = high_x - low_x, span_y = high_y - low_y;
    double room_x = width - 2.0 * margin, room_y = height - 2.0 * margin;
    // The tighter direction sets the scale. In a 240 by 200 picture with margin 28 the room is 184
    // by 144; a span of 4 by 2 gives 4/184 against 2/144, so the scale is 46.
    double span = std::fmax(span_x / room_x, span_y / room_y);
    fit.scale = span > 0 ? 1.0 / span : 1.0;
    // Half of the unused room goes on each side. In the example above the height uses 92 of 144,
    // which leaves 26 above and below, in addition to the margin.
    fit.offset_x = margin + (room_x - span_x * fit.scale) / 2.0 - low_x * fit.scale;
    fit.offset_y = margin + (room_y - span_y * fit.scale) / 2.0 - low_y * fit.scale;
    return fit;
}

std::string axes_element(int height)
{
    struct Axis {
        const char* name;
        bvk::Point direction;
    };
    const Axis axes[] = {{"x", {1, 0, 0}}, {"y", {0, 1, 0}}, {"z", {0, 0, 1}}};
    std::string element = "<g class=\"axes\" stroke=\"#6a737d\" fill=\"#6a737d\" font-size=\"10\">";
    // The cross stands 22 units in from the left and bottom edges, inside the margin of 28 the
    // drawings leave.
    double base_x = 22, base_y = height - 22.0;
    char line[200];
    for (const Axis& axis : axes) {
        ScreenPoint s = project(axis.direction);
        double length = std::sqrt(s.x * s.x + s.y * s.y);
        // Dividing by the projected length makes each arm 16 long. For z this ends straight above
        // the base, at (22, height - 38); the letter goes at distance 22, nudged by 3 to sit
        // roughly centred.
        double end_x = base_x + 16 * s.x / length, end_y = base_y + 16 * s.y / length;
        std::snprintf(line, sizeof line,
                      "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/><text x=\"%.1f\" y=\"%.1f\" "
                      "stroke=\"none\">%s</text>",
                      base_x, base_y, end_x, end_y, base_x + 22 * s.x / length - 3, base_y + 22 * s.y / length + 3,
                      axis.name);
        element += line;
    }
    return element + "</g>\n";
}

/* How light a surface of normal n is drawn: its colour at full facing, down to 55 % of
 * it turned away. */
double lightness(const bvk::Point& n)
{
    double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // A normal of no length has no direction to shade by, so the colour is left at full strength.
    if (length == 0.0)
        return 1.0;
    // The division allows normals of any length, including the raw cross products from draw_body.
    double facing = std::fmax(0.0, (n.x * light[0] + n.y * light[1] + n.z * light[2]) / length);
    return 1.0 - darkest_shading * (1.0 - facing);
}

Shade shade_of(const qsim::PaletteColour* colour, const char* fallback)
{
    if (colour != nullptr)
        return {colour->r, colour->g, colour->b};
    // Skips the '#' and reads six hex digits as one number, then splits it into bytes: "#1f2328"
    // gives a red of 0x1f, 31/255 or about 0.12.
    unsigned value = static_cast<unsigned>(std::strtoul(fallback + 1, nullptr, 16));
    return {(value >> 16 & 0xFF) / 255.0, (value >> 8 & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

// A face's own colour wins over the body's. The result can still be 0 when neither has one, and
// callers then supply uncoloured_fill.
int face_colour(const DrawnBody& body, size_t face)
{
    const qsim::FaceRecord* record = face < body.record->faces.size() ? &body.record->faces[face] : nullptr;
    return record != nullptr && record->color != 0 ? record->color : body.record->color;
}

/* A placement, row-major 3 x 4 (rotation, translation). */
struct Placement {
    std::array<double, 12> m;
    bvk::Point apply(const bvk::Point& p) const
    {
        return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
                m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
    }
    // Directions leave out the translation in m[3], m[7] and m[11]; adding it would tilt the
    // normals of bodies placed away from the origin.
    bvk::Point turn(const bvk::Point& n) const
    {
        return {m[0] * n.x + m[1] * n.y + m[2] * n.z, m[4] * n.x + m[5] * n.y + m[6] * n.z,
                m[8] * n.x + m[9] * n.y + m[10] * n.z};
    }
    // Negative when the placement mirrors the body.
    double determinant() const
    {
        return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
               m[2] * (m[4] * m[9] - m[5] * m[8]);
    }
};

const Placement unplaced{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}};

/* A mesh edge inside one face, between two triangles: where one faces the viewer and the
 * other does not, it is the outline of a curved face (the side of a cylinder). */
struct InnerEdge {
    // Vertices a and b index the mesh positions; left and right index the two triangles that share
    // the edge.
    int a, b;
    int left, right;
};

std::vector<InnerEdge> inner_edges(const bvk::BodyMesh& mesh)
{
    // Triangles outside every face's range keep -1.
    std::vector<int> face_of_triangle(mesh.triangles.size(), -1);
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        for (int t = mesh.faces[f].first_triangle; t < mesh.faces[f].first_triangle + mesh.faces[f].triangle_count; ++t)
            if (t >= 0 && static_cast<size_t>(t) < mesh.triangles.size())
                face_of_triangle[static_cast<size_t>(t)] = static_cast<int>(f);
    // Remembers the first triangle seen on each vertex pair, with the smaller index first so that
    // neighbours meet whatever their winding.
    std::map<std::pair<int, int>, int> first_use;
    std::vector<InnerEdge> edges;
    for (size_t t = 0; t < mesh.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            int a = mesh.triangles[t][static_cast<size_t>(k)], b = mesh.triangles[t][static_cast<size_t>((k + 1) % 3)];
            auto key = std::make_pair(std::min(a, b), std::max(a, b));
            // The emplace leaves a known entry alone, so a second triangle finds the first one
            // here. For triangles 0, 1, 2 and 2, 1, 3 in one face, the pair 1-2 is recorded with
            // left 0 and right 1. Neighbours in different faces are passed over, because that
            // border is a real edge and is drawn as such.
            auto known = first_use.emplace(key, static_cast<int>(t));
            if (!known.second && face_of_triangle[static_cast<size_t>(known.first->second)] == face_of_triangle[t])
                edges.push_back({a, b, known.first->second, static_cast<int>(t)});
        }
    return edges;
}

// edge_element writes the same two widths as text, so change them together or vector and raster
// edges will differ.
const double plain_edge_width = 1.2, coloured_edge_width = 2.6;

/* What drawing a body needs beyond its placement, worked out once however often it is
 * placed: each face's colour, each edge's points, colour and width, the mesh's inner
 * edges. */
struct PreparedBody {
    // A pointer and not a copy: the drawn body must outlive this structure.
    const DrawnBody* body;
    std::vector<Shade> face_colours;
    std::vector<std::vector<bvk::Point>> edges;
    std::vector<Shade> edge_colours;
    std::vector<double> edge_widths;
    std::vector<InnerEdge> inner;
};

PreparedBody prepared(const DrawnBody& body)
{
    // Follows body.mesh without a test, so bodies without a mesh must be sorted out by the caller.
    PreparedBody out{&body, {}, {}, {}, {}, inner_edges(*body.mesh)};
    // Indexed by mesh face, on the footing that the mesh lists its faces in the order of the host
    // record.
    for (size_t f = 0; f < body.mesh->faces.size(); ++f)
        out.face_colours.push_back(shade_of(palette_colour(face_colour(body, f)), uncoloured_fill));
    const bvk::BodyGeometry& geometry = *body.geometry;
    for (size_t e = 0; e < geometry.edges.size(); ++e) {
        const qsim::FaceRecord* record = e < body.record->edges.size() ? &body.record->edges[e] : nullptr;
        int colour = record != nullptr ? record->color : 0;
        out.edges.push_back(edge_points(geometry, e, geometry.edges[e].first));
        out.edge_colours.push_back(shade_of(palette_colour(colour), plain_edge_colour));
        out.edge_widths.push_back(colour != 0 ? coloured_edge_width : plain_edge_width);
    }
    return out;
}

/* One body into the raster: its mesh's triangles (a solid's that face away from the
 * viewer left out: the front hides them), its edges and the outlines of its curved
 * faces.  The screen points of its placed mesh go to *screen when asked. */
void draw_body(DepthRaster& raster, const Fit& fit, const PreparedBody& prepared, const Placement& placement,
               std::vector<ScreenPoint>* screen)
{
    const DrawnBody& body = *prepared.body;
    const bvk::BodyMesh& mesh = *body.mesh;
    // Depth is multiplied by the same scale as x and y, which keeps all three raster coordinates
    // in one unit.
    auto on_raster = [&](const bvk::Point& world) {
        ScreenPoint s = fit.apply(world);
        return ScreenVertex{s.x, s.y, depth_of(world) * fit.scale};
    };
    // These buffers keep their memory from call to call, which saves allocations when an assembly
    // places thousands of bodies. Their contents are rebuilt each time and nothing may rely on
    // values from the previous body.
    static thread_local std::vector<bvk::Point> world;
    static thread_local std::vector<ScreenVertex> corners;
    static thread_local std::vector<char> towards_viewer;
    world.resize(mesh.positions.size());
    corners.resize(mesh.positions.size());
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
        world[i] = placement.apply(mesh.positions[i]);
        corners[i] = on_raster(world[i]);
        if (screen != nullptr)
            screen->push_back({corners[i].x, corners[i].y});
    }
    bool solid = body.geometry->body_type == BM_BODY_type_solid;
    bool mirrored = placement.determinant() < 0; /* turns the winding round */
    // Clears the flags of the previous body; a triangle skipped below then counts as facing away.
    towards_viewer.assign(mesh.triangles.size(), 0);
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const Shade& colour = prepared.face_colours[f];
        const bvk::FaceMesh& range = mesh.faces[f];
        for (int t = range.first_triangle; t < range.first_triangle + range.triangle_count; ++t) {
            // The indices only rise within a range, so once one lies past the end the rest of the
            // range does too.
            if (t < 0 || static_cast<size_t>(t) >= mesh.triangles.size())
                break;
            const std::array<int, 3>& index = mesh.triangles[static_cast<size_t>(t)];
            // A triangle naming a position that does not exist is left out before any lookup is
            // made with it.
            if (static_cast<size_t>(std::max({index[0], index[1], index[2]})) >= world.size() ||
                std::min({index[0], index[1], index[2]}) < 0)
                continue;
            const bvk::Point& p0 = world[static_cast<size_t>(index[0])];
            const bvk::Point& p1 = world[static_cast<size_t>(index[1])];
            const bvk::Point& p2 = world[static_cast<size_t>(index[2])];
            bvk::Point u{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z}, v{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
            bvk::Point normal{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
            // A mirroring placement reverses the corner order as seen from outside, so the cross
            // product points inwards and must be turned back. Without this, a mirrored solid would
            // lose its front and show its back.
            if (mirrored)
                normal = {-normal.x, -normal.y, -normal.z};
            // The sign of the dot product with the view direction (1, -1, 1) is enough here, so
            // nothing is normalised. A triangle seen exactly edge-on counts as facing.
            bool facing = normal.x - normal.y + normal.z >= 0;
            // Stored before hidden triangles are skipped, because the outline pass at the end
            // needs the flag of both neighbours.
            towards_viewer[static_cast<size_t>(t)] = facing;
            if (solid && !facing)
                continue;
            ScreenVertex at[3];
            Shade shades[3];
            for (size_t k = 0; k < 3; ++k) {
                at[k] = corners[static_cast<size_t>(index[k])];
                // Normals are stored per triangle corner, three in a row: corner 1 of triangle 4
                // is entry 13. Where the mesh has none, the flat triangle normal serves.
                size_t corner = 3 * static_cast<size_t>(t) + k;
                bvk::Point n = corner < mesh.corner_normals.size() ? placement.turn(mesh.corner_normals[corner]) : normal;
                if (!facing) /* a sheet seen from behind shades as from the front */
                    n = {-n.x, -n.y, -n.z};
                double light = lightness(n);
                shades[k] = {colour.r * light, colour.g * light, colour.b * light};
            }
            raster.triangle(at, shades);
        }
    }
    for (size_t e = 0; e < prepared.edges.size(); ++e) {
        const std::vector<bvk::Point>& points = prepared.edges[e];
        for (size_t i = 0; i + 1 < points.size(); ++i)
            raster.line(on_raster(placement.apply(points[i])), on_raster(placement.apply(points[i + 1])),
                        prepared.edge_colours[e], prepared.edge_widths[e]);
    }
    Shade outline = shade_of(nullptr, plain_edge_colour);
    for (const InnerEdge& edge : prepared.inner)
        if (towards_viewer[static_cast<size_t>(edge.left)] != towards_viewer[static_cast<size_t>(edge.right)])
            raster.line(corners[static_cast<size_t>(edge.a)], corners[static_cast<size_t>(edge.b)], outline,
                        plain_edge_width);
}

/* Drawings that come out the same (the same meshes, edges and colours) are made once per
 * page: the first holds the image, the others use it. */
std::string drawing_key(const std::vector<DrawnBody>& bodies, int width, int height)
{
    // The picture size comes first, so equal bodies drawn at another size get their own image.
    std::string key = std::to_string(width) + "x" + std::to_string(height);
    // Appends raw bytes, so two drawings match only when their numbers are bit for bit equal; a
    // difference too small to see still gives a second image.
    auto add = [&key](const void* data, size_t size) { key.append(static_cast<const char*>(data), size); };
    for (const DrawnBody& body : bodies) {
        const bvk::BodyMesh& mesh = *body.mesh;
        add(mesh.positions.data(), mesh.positions.size() * sizeof(bvk::Point));
        add(mesh.triangles.data(), mesh.triangles.size() * sizeof(mesh.triangles[0]));
        add(mesh.corner_normals.data(), mesh.corner_normals.size() * sizeof(bvk::Point));
        for (size_t f = 0; f < mesh.faces.size(); ++f) {
            // Uses the effective colour from face_colour, so a change of the body colour alters
            // the key for the faces that inherit it.
            int numbers[3] = {mesh.faces[f].first_triangle, mesh.faces[f].triangle_count, face_colour(body, f)};
            add(numbers, sizeof numbers);
        }
        const bvk::BodyGeometry& geometry = *body.geometry;
        // The type belongs in the key because draw_body leaves out rear triangles for solids only.
        // Names are not in it: they go into titles outside the image.
        int type = geometry.body_type;
        add(&type, sizeof type);
        for (size_t e = 0; e < geometry.edges.size(); ++e) {
            int colour = e < body.record->edges.size() ? body.record->edges[e].color : 0;
            add(&colour, sizeof colour);
            std::vector<bvk::Point> points = edge_points(geometry, e, geometry.edges[e].first);
            add(points.data(), points.size() * sizeof(bvk::Point));
        }
        key += '|';
    }
    return key;
}

std::string image_element(const RgbImage& image, const std::string& id)
{
    return "<image id=\"" + id + "\" class=\"raster\" width=\"" + std::to_string(image.width) + "\" height=\"" +
           std::to_string(image.height) + "\" href=\"" + png_data_uri(image) + "\"/>\n";
}

int next_image_number = 0; /* image ids unique in the process, so on any page */

} // namespace

// The draw function runs only for a key not met before; a repeat costs a lookup and a short
// reference. That reference resolves within one document, so an instance of this class should
// serve a single page.
std::string DrawingImages::use_or_add(const std::string& key, const std::function<RgbImage()>& draw)
{
    auto known = id_of_key.find(key);
    if (known != id_of_key.end())
        return "<use href=\"#" + known->second + "\"/>\n";
    std::string id = "drawing-" + std::to_string(++next_image_number);
    id_of_key[key] = id;
    return image_element(draw(), id);
}

std::string isometric_svg(const std::vector<DrawnBody>& bodies, const std::string& label, int width, int height,
                          DrawingImages* images)
{
    std::string svg = "<svg class=\"part-drawing\" width=\"" + std::to_string(width) + "\" height=\"" +
                      std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                      std::to_string(height) + "\" role=\"img\" aria-label=\"" + html_escape(label) + "\">\n";
    svg += "<rect class=\"backdrop\" width=\"100%\" height=\"100%\" fill=\"#f6f8fa\"/>\n";
    // Fitted to all bodies, with or without a mesh, so that polygons drawn for unmeshed ones line
    // up with the image.
    Fit fit = fit_into(bodies, width, height, 28);
    std::vector<DrawnBody> meshed;
    for (const DrawnBody& body : bodies)
        if (body.mesh != nullptr)
            meshed.push_back(body);
    // The image goes in straight after the backdrop, because SVG paints in document order and the
    // shapes that follow must lie on top. The images pointer is needed only when some body has a
    // mesh.
    if (!meshed.empty())
        svg += images->use_or_add(drawing_key(meshed, width, height), [&] {
            DepthRaster raster(width, height, shade_of(nullptr, backdrop_colour));
            // A part drawing shows bodies where their geometry puts them, hence the identity
            // placement, and needs no screen points back.
            for (const DrawnBody& body : meshed)
                draw_body(raster, fit, prepared(body), unplaced, nullptr);
            return raster.image();
        });

    std::vector<Face> faces;
    for (size_t b = 0; b < bodies.size(); ++b) {
        const bvk::BodyGeometry& geometry = *bodies[b].geometry;
        std::map<std::pair<int, int>, size_t> edge_of_pair;
        for (size_t e = 0; e < geometry.edges.size(); ++e)
            edge_of_pair.emplace(std::make_pair(std::min(geometry.edges[e].first, geometry.edges[e].second),
                                                std::max(geometry.edges[e].first, geometry.edges[e].second)),
                                 e);
        for (size_t f = 0; f < geometry.faces.size(); ++f)
            faces.push_back(face_of(geometry, edge_of_pair, b, f));
    }
    // Ascending depth puts the farthest face first, so nearer ones cover it. The hover shapes gain
    // as well: where they overlap, the one written last, the nearer, gets the pointer.
    std::stable_sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) { return a.depth < b.depth; });

    /* Faces the image shows get an invisible outline that names them on hovering; a face
     * the mesher could not cover is drawn here by its outline, far to near. */
    for (const Face& face : faces) {
        const DrawnBody& body = bodies[face.body];
        const qsim::FaceRecord* record = face.index < body.record->faces.size() ? &body.record->faces[face.index] : nullptr;
        std::string fill = css_palette_colour(face_colour(body, face.index), uncoloured_fill);
        std::string title = entity_title("face", face.index, record != nullptr ? record->name : "");
        // Null when the body has no mesh or the mesh has no entry for this face; both lead to the
        // polygon branch.
        const bvk::FaceMesh* range =
            body.mesh != nullptr && face.index < body.mesh->faces.size() ? &body.mesh->faces[face.index] : nullptr;
        if (range != nullptr && range->meshed && range->triangle_count > 0) {
            // Corners shared by triangles are collected repeatedly, and hull_of removes the
            // repeats. The hull is a simple hover area and may reach beyond a face that is not
            // convex.
            std::vector<ScreenPoint> corners;
            for (int t = range->first_triangle; t < range->first_triangle + range->triangle_count; ++t)
                if (t >= 0 && static_cast<size_t>(t) < body.mesh->triangles.size())
                    for (int corner : body.mesh->triangles[static_cast<size_t>(t)])
                        if (corner >= 0 && static_cast<size_t>(corner) < body.mesh->positions.size())
                            corners.push_back(fit.apply(body.mesh->positions[static_cast<size_t>(corner)]));
            // The fill colour is set although its opacity is 0, since a shape with no fill at all
            // would not receive the pointer over its inside.
            svg += "<g class=\"face\" data-body=\"" + std::to_string(face.body) + "\" data-face=\"" +
                   std::to_string(face.index) + "\" fill=\"" + fill + "\" fill-opacity=\"0\">" + title +
                   "<polygon points=\"" + screen_points_text(hull_of(corners)) + "\"/></g>\n";
            continue;
        }
        std::vector<ScreenPoint> screen = on_screen(fit, face.outline);
        // A wrapping loop runs over its own seam, so joining its points in order would give a
        // tangled polygon; the hull gives the visible shape.
        std::string outline = screen_points_text(face.wraps ? hull_of(screen) : screen);
        svg += "<polygon class=\"face\" data-body=\"" + std::to_string(face.body) + "\" data-face=\"" +
               std::to_string(face.index) + "\" points=\"" + outline + "\" fill=\"" + fill + "\">" + title +
               "</polygon>\n";
        double shade = shading_of(face.outline);
        // A darkening of 2 % or less is not worth a second polygon. A level top face, at about
        // 0.09, gets a black overlay of that opacity.
        if (shade > 0.02) {
            char opacity[16];
            std::snprintf(opacity, sizeof opacity, "%.2f", shade);
            svg += "<polygon class=\"shade\" points=\"" + outline + "\" fill=\"#000\" fill-opacity=\"" + opacity +
                   "\"/>\n";
        }
        /* A wrapping face's edges run partly behind it: its outline is the silhouette instead. */
        if (face.wraps)
            svg += "<polygon class=\"silhouette\" points=\"" + outline + "\" fill=\"none\" stroke=\"" +
                   plain_edge_colour + "\" stroke-width=\"1.2\"/>\n";
        else
            for (size_t k = 0; k < face.edges.size(); ++k)
                svg += edge_element(fit, body, face.body, face.edges[k], face.edge_starts[k], true);
    }
    /* Every edge a meshed body's image shows, invisible, to name it on hovering. */
    for (size_t b = 0; b < bodies.size(); ++b)
        if (bodies[b].mesh != nullptr)
            for (size_t e = 0; e < bodies[b].geometry->edges.size(); ++e)
                svg += edge_element(fit, bodies[b], b, e, bodies[b].geometry->edges[e].first, false);
    svg += axes_element(height);
    return svg + "</svg>\n";
}

// Each placed body must have a mesh, as it is followed without a test both for the fit and for
// drawing.
std::string assembly_svg(const std::vector<PlacedBody>& bodies, const std::string& label, int width, int height)
{
    /* the fit of every placed mesh position, as the part drawings fit their bodies' points */
    bvk::BodyGeometry corners_of_all;
    for (const PlacedBody& placed : bodies) {
        Placement placement{placed.placement};
        for (const bvk::Point& p : placed.body.mesh->positions)
            corners_of_all.vertices.push_back(placement.apply(p));
    }
    qsim::BodyRecord no_record{};
    Fit fit = fit_into({DrawnBody{&no_record, &corners_of_all}}, width, height, 28);

    DepthRaster raster(width, height, shade_of(nullptr, backdrop_colour));
    // Keyed by the mesh pointer, so the first body met with a mesh supplies the colours and edges
    // for all others sharing it. Bodies coloured differently must therefore not share a mesh
    // object.
    std::map<const bvk::BodyMesh*, PreparedBody> prepared_of_mesh; /* each distinct body once */
    // Outline points per place, where a place is the whole path of steps from the top. A std::map
    // is needed: places_of_instance keeps pointers to these vectors, and map entries stay put when
    // others are added.
    std::map<std::vector<std::pair<int, int>>, std::vector<ScreenPoint>> outline_of_place;
    std::vector<int> instance_order;
    // For each instance, the second number of its step, written out as data-part, and one outline
    // for each place it appears in.
    std::map<int, std::pair<int, std::vector<const std::vector<ScreenPoint>*>>> places_of_instance;
    /* Nearest first: what lies behind then fails the depth test before it is shaded. */
    std::vector<const PlacedBody*> near_to_far;
    for (const PlacedBody& placed : bodies)
        near_to_far.push_back(&placed);
    // Bodies are compared by their placed origins, which is approximate for large ones, but the
    // depth test still decides each pixel. The order also determines that of the instance groups
    // in the SVG.
    std::stable_sort(near_to_far.begin(), near_to_far.end(), [](const PlacedBody* a, const PlacedBody* b) {
        return depth_of({a->placement[3], a->placement[7], a->placement[11]}) >
               depth_of({b->placement[3], b->placement[7], b->placement[11]});
    });
    for (const PlacedBody* placed_body : near_to_far) {
        const PlacedBody& placed = *placed_body;
        auto prepared_body = prepared_of_mesh.find(placed.body.mesh);
        if (prepared_body == prepared_of_mesh.end())
            prepared_body = prepared_of_mesh.emplace(placed.body.mesh, prepared(placed.body)).first;
        std::vector<ScreenPoint> screen;
        draw_body(raster, fit, prepared_body->second, Placement{placed.placement}, &screen);
        // Reduced to its hull at once, so that a body of thousands of positions adds only a few
        // points to each outline it belongs to.
        std::vector<ScreenPoint> hull = hull_of(std::move(screen));
        /* every instance on the way places this body: its outline there grows by it */
        std::vector<std::pair<int, int>> prefix;
        for (const std::pair<int, int>& step : placed.path) {
            // For a path (5, 2), (9, 4) the keys are first (5, 2) alone and then both steps, so
            // the body's hull is added to instance 5 as well as to instance 9 within it.
            prefix.push_back(step);
            std::vector<ScreenPoint>& outline = outline_of_place[prefix];
            // An empty outline marks a place not met before, which is then registered with its
            // instance. The same instance can have several places when something above it is
            // placed more than once.
            if (outline.empty()) {
                auto& places = places_of_instance[step.first];
                if (places.second.empty())
                    instance_order.push_back(step.first);
                places.first = step.second;
                places.second.push_back(&outline);
            }
            outline.insert(outline.end(), hull.begin(), hull.end());
            // Trims the collection as it grows. Points inside the current hull cannot be on the
            // hull of a larger set, so dropping them early does not change the final outline.
            if (outline.size() > 64)
                outline = hull_of(std::move(outline));
        }
    }

    std::string svg = "<svg class=\"assembly-drawing\" width=\"" + std::to_string(width) + "\" height=\"" +
                      std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                      std::to_string(height) + "\" role=\"img\" aria-label=\"" + html_escape(label) + "\">\n";
    svg += "<rect class=\"backdrop\" width=\"100%\" height=\"100%\" fill=\"" + std::string(backdrop_colour) + "\"/>\n";
    // Takes its number from the same counter as the part drawings, so the ids do not clash on a
    // shared page; the image is not stored for reuse.
    svg += image_element(raster.image(), "drawing-" + std::to_string(++next_image_number));
    for (int instance : instance_order) {
        const auto& places = places_of_instance[instance];
        svg += "<g class=\"placed\" id=\"instance-" + std::to_string(instance) + "\" data-part=\"" +
               std::to_string(places.first) + "\">";
        // One polygon per place, so an instance that appears twice is two shapes in one group. The
        // hull is taken again because up to 64 collected points may not have been reduced yet.
        for (const std::vector<ScreenPoint>* outline : places.second)
            svg += "<polygon points=\"" + screen_points_text(hull_of(*outline)) + "\"/>";
        svg += "</g>\n";
    }
    svg += axes_element(height);
    return svg + "</svg>\n";
}
