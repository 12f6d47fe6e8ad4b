/* Isometric SVG of host bodies from their kernel geometry (see isometric_drawing.h). */
#include "isometric_drawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include "report_formatting.h"

namespace {

const char* const plain_edge_colour = "#1f2328";
const char* const uncoloured_fill = "#b8bcc2";

struct ScreenPoint {
    double x, y;
};

/* The view looks from (+1, -1, +1): screen right (1, 1, 0)/sqrt 2, screen up
 * (-1, 1, 2)/sqrt 6; depth grows towards the viewer. */
ScreenPoint project(const bvk::Point& p)
{
    return {(p.x + p.y) / std::sqrt(2.0), -(-p.x + p.y + 2.0 * p.z) / std::sqrt(6.0)};
}

double depth_of(const bvk::Point& p)
{
    return (p.x - p.y + p.z) / std::sqrt(3.0);
}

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
    if (edge < geometry.edge_polylines.size() && geometry.edge_polylines[edge].size() >= 2)
        points = geometry.edge_polylines[edge];
    else
        points = {geometry.vertices[static_cast<size_t>(ends.first)], geometry.vertices[static_cast<size_t>(ends.second)]};
    if (from != ends.first)
        std::reverse(points.begin(), points.end());
    return points;
}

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
    std::vector<int> sorted = loop;
    std::sort(sorted.begin(), sorted.end());
    face.wraps = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    for (size_t k = 0; k < loop.size(); ++k) {
        int from = loop[k];
        int to = loop[(k + 1) % loop.size()];
        face.outline.push_back(geometry.vertices[static_cast<size_t>(from)]);
        auto edge = edge_of_pair.find({std::min(from, to), std::max(from, to)});
        if (edge == edge_of_pair.end()) /* also a loop of one vertex with no closed edge */
            continue;
        std::vector<bvk::Point> along = edge_points(geometry, edge->second, from);
        for (size_t i = 1; i + 1 < along.size(); ++i)
            face.outline.push_back(along[i]);
        face.edges.push_back(edge->second);
        face.edge_starts.push_back(from);
    }
    for (const bvk::Point& p : face.outline)
        face.depth += depth_of(p);
    face.depth /= face.outline.empty() ? 1.0 : static_cast<double>(face.outline.size());
    return face;
}

/* How much darker than its colour a face is drawn: by how far its normal turns from
 * the light.  0 for a face with no area. */
double shading_of(const std::vector<bvk::Point>& outline)
{
    double nx = 0, ny = 0, nz = 0; /* Newell's normal */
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
    const double light[3] = {0.267, -0.535, 0.802};
    double facing = std::fmax(0.0, nx * light[0] + ny * light[1] + nz * light[2]);
    return 0.45 * (1.0 - facing);
}

std::string screen_points_text(const std::vector<ScreenPoint>& points)
{
    std::string text;
    char pair[48];
    for (const ScreenPoint& s : points) {
        std::snprintf(pair, sizeof pair, "%s%.1f,%.1f", text.empty() ? "" : " ", s.x, s.y);
        text += pair;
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
    std::sort(points.begin(), points.end(),
              [](const ScreenPoint& a, const ScreenPoint& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (points.size() < 3)
        return points;
    auto turn = [](const ScreenPoint& o, const ScreenPoint& a, const ScreenPoint& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    std::vector<ScreenPoint> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    hull.resize(k - 1);
    return hull;
}

std::string entity_title(const char* kind, size_t index, const std::string& name)
{
    std::string title = std::string(kind) + " " + std::to_string(index);
    if (!name.empty())
        title += " \"" + name + "\"";
    return "<title>" + html_escape(title) + "</title>";
}

std::string edge_element(const Fit& fit, const DrawnBody& body, size_t body_index, size_t edge, int from)
{
    const qsim::FaceRecord* record = edge < body.record->edges.size() ? &body.record->edges[edge] : nullptr;
    int colour = record != nullptr ? record->color : 0;
    std::string stroke = css_palette_colour(colour, plain_edge_colour);
    std::string element = "<polyline class=\"edge\" data-body=\"" + std::to_string(body_index) + "\" data-edge=\"" +
                          std::to_string(edge) + "\" points=\"" +
                          points_text(fit, edge_points(*body.geometry, edge, from)) + "\" stroke=\"" + stroke +
                          "\" stroke-width=\"" + (colour != 0 ? "2.6" : "1.2") + "\" fill=\"none\">";
    return element + entity_title("edge", edge, record != nullptr ? record->name : "") + "</polyline>\n";
}

Fit fit_into(const std::vector<DrawnBody>& bodies, int width, int height, int margin)
{
    double low_x = 1e300, low_y = 1e300, high_x = -1e300, high_y = -1e300;
    auto extend = [&](const bvk::Point& p) {
        ScreenPoint s = project(p);
        low_x = std::fmin(low_x, s.x), high_x = std::fmax(high_x, s.x);
        low_y = std::fmin(low_y, s.y), high_y = std::fmax(high_y, s.y);
    };
    for (const DrawnBody& body : bodies) {
        for (const bvk::Point& p : body.geometry->vertices)
            extend(p);
        for (const std::vector<bvk::Point>& polyline : body.geometry->edge_polylines)
            for (const bvk::Point& p : polyline)
                extend(p);
    }
    Fit fit;
    double span_x = high_x - low_x, span_y = high_y - low_y;
    double room_x = width - 2.0 * margin, room_y = height - 2.0 * margin;
    double span = std::fmax(span_x / room_x, span_y / room_y);
    fit.scale = span > 0 ? 1.0 / span : 1.0;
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
    double base_x = 22, base_y = height - 22.0;
    char line[200];
    for (const Axis& axis : axes) {
        ScreenPoint s = project(axis.direction);
        double length = std::sqrt(s.x * s.x + s.y * s.y);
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

using Triangle = std::array<bvk::Point, 3>;

/* The triangles of one face of a meshed body, far to near; null without any. */
const std::vector<Triangle>* meshed_face(const DrawnBody& body, size_t face)
{
    static thread_local std::vector<Triangle> triangles;
    if (body.mesh == nullptr || face >= body.mesh->faces.size())
        return nullptr;
    const bvk::FaceMesh& range = body.mesh->faces[face];
    if (!range.meshed || range.triangle_count <= 0)
        return nullptr;
    triangles.clear();
    for (int t = range.first_triangle; t < range.first_triangle + range.triangle_count; ++t) {
        if (t < 0 || static_cast<size_t>(t) >= body.mesh->triangles.size())
            return nullptr;
        const std::array<int, 3>& corners = body.mesh->triangles[static_cast<size_t>(t)];
        triangles.push_back({body.mesh->positions[static_cast<size_t>(corners[0])],
                             body.mesh->positions[static_cast<size_t>(corners[1])],
                             body.mesh->positions[static_cast<size_t>(corners[2])]});
    }
    auto depth = [](const Triangle& t) { return depth_of(t[0]) + depth_of(t[1]) + depth_of(t[2]); };
    std::stable_sort(triangles.begin(), triangles.end(),
                     [&](const Triangle& a, const Triangle& b) { return depth(a) < depth(b); });
    return &triangles;
}

/* Each triangle filled with the face's colour darkened by how far it turns from the
 * light; a hairline of the same fill closes the seams between neighbours. */
std::string triangles_text(const Fit& fit, const std::vector<Triangle>& triangles, const qsim::PaletteColour* colour)
{
    double r = colour ? colour->r : 0xb8 / 255.0, g = colour ? colour->g : 0xbc / 255.0,
           b = colour ? colour->b : 0xc2 / 255.0;
    std::string text;
    for (const Triangle& triangle : triangles) {
        double light = 1.0 - shading_of({triangle[0], triangle[1], triangle[2]});
        std::string shaded = css_colour(r * light, g * light, b * light);
        text += "<polygon points=\"" + points_text(fit, {triangle[0], triangle[1], triangle[2]}) + "\" fill=\"" +
                shaded + "\" stroke=\"" + shaded + "\" stroke-width=\"0.5\"/>";
    }
    return text;
}

} // namespace

std::string isometric_svg(const std::vector<DrawnBody>& bodies, const std::string& label, int width, int height)
{
    std::string svg = "<svg class=\"part-drawing\" width=\"" + std::to_string(width) + "\" height=\"" +
                      std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                      std::to_string(height) + "\" role=\"img\" aria-label=\"" + html_escape(label) + "\">\n";
    svg += "<rect class=\"backdrop\" width=\"100%\" height=\"100%\" fill=\"#f6f8fa\"/>\n";
    std::vector<Face> faces;
    std::vector<std::vector<bool>> edge_on_face(bodies.size());
    for (size_t b = 0; b < bodies.size(); ++b) {
        const bvk::BodyGeometry& geometry = *bodies[b].geometry;
        std::map<std::pair<int, int>, size_t> edge_of_pair;
        for (size_t e = 0; e < geometry.edges.size(); ++e)
            edge_of_pair.emplace(std::make_pair(std::min(geometry.edges[e].first, geometry.edges[e].second),
                                                std::max(geometry.edges[e].first, geometry.edges[e].second)),
                                 e);
        edge_on_face[b].assign(geometry.edges.size(), false);
        for (size_t f = 0; f < geometry.faces.size(); ++f) {
            faces.push_back(face_of(geometry, edge_of_pair, b, f));
            for (size_t edge : faces.back().edges)
                edge_on_face[b][edge] = true;
        }
    }
    std::stable_sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) { return a.depth < b.depth; });
    Fit fit = fit_into(bodies, width, height, 28);

    for (const Face& face : faces) {
        const DrawnBody& body = bodies[face.body];
        const qsim::FaceRecord* record = face.index < body.record->faces.size() ? &body.record->faces[face.index] : nullptr;
        int colour = record != nullptr && record->color != 0 ? record->color : body.record->color;
        std::string fill = css_palette_colour(colour, uncoloured_fill);
        if (const std::vector<Triangle>* triangles = meshed_face(body, face.index)) {
            svg += "<g class=\"face\" data-body=\"" + std::to_string(face.body) + "\" data-face=\"" +
                   std::to_string(face.index) + "\" fill=\"" + fill + "\">" +
                   entity_title("face", face.index, record != nullptr ? record->name : "");
            svg += triangles_text(fit, *triangles, palette_colour(colour));
            svg += "</g>\n";
            for (size_t k = 0; k < face.edges.size(); ++k)
                svg += edge_element(fit, body, face.body, face.edges[k], face.edge_starts[k]);
            continue;
        }
        std::vector<ScreenPoint> screen = on_screen(fit, face.outline);
        std::string outline = screen_points_text(face.wraps ? hull_of(screen) : screen);
        svg += "<polygon class=\"face\" data-body=\"" + std::to_string(face.body) + "\" data-face=\"" +
               std::to_string(face.index) + "\" points=\"" + outline + "\" fill=\"" + fill + "\">" +
               entity_title("face", face.index, record != nullptr ? record->name : "") + "</polygon>\n";
        double shade = shading_of(face.outline);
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
                svg += edge_element(fit, body, face.body, face.edges[k], face.edge_starts[k]);
    }
    /* Edges of no face (wire edges) lie on top. */
    for (size_t b = 0; b < bodies.size(); ++b)
        for (size_t e = 0; e < edge_on_face[b].size(); ++e)
            if (!edge_on_face[b][e])
                svg += edge_element(fit, bodies[b], b, e, bodies[b].geometry->edges[e].first);
    svg += axes_element(height);
    return svg + "</svg>\n";
}

std::string assembly_svg(const std::vector<PlacedBody>& bodies, const std::string& label, int width, int height)
{
    struct Placed {
        Triangle corners;
        double depth;
        const qsim::PaletteColour* colour;
        int part;
    };
    std::vector<Placed> triangles;
    for (const PlacedBody& placed : bodies) {
        const DrawnBody& body = placed.body;
        if (body.mesh == nullptr)
            continue;
        const std::array<double, 12>& m = placed.placement;
        auto place = [&](const bvk::Point& p) {
            return bvk::Point{m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
                              m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
        };
        /* A solid's triangles facing away from the viewer lie behind its front: left out, so
         * the far to near order has only the front to settle.  A mirroring placement turns
         * the winding round. */
        bool solid = body.geometry->body_type == BM_BODY_type_solid;
        double determinant = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                             m[2] * (m[4] * m[9] - m[5] * m[8]);
        auto faces_away = [&](const Triangle& t) {
            bvk::Point u{t[1].x - t[0].x, t[1].y - t[0].y, t[1].z - t[0].z};
            bvk::Point v{t[2].x - t[0].x, t[2].y - t[0].y, t[2].z - t[0].z};
            double towards_viewer = (u.y * v.z - u.z * v.y) - (u.z * v.x - u.x * v.z) + (u.x * v.y - u.y * v.x);
            return (determinant < 0 ? -towards_viewer : towards_viewer) < 0;
        };
        for (size_t f = 0; f < body.mesh->faces.size(); ++f) {
            const bvk::FaceMesh& range = body.mesh->faces[f];
            const qsim::FaceRecord* record = f < body.record->faces.size() ? &body.record->faces[f] : nullptr;
            int colour = record != nullptr && record->color != 0 ? record->color : body.record->color;
            for (int t = range.first_triangle; t < range.first_triangle + range.triangle_count; ++t) {
                if (t < 0 || static_cast<size_t>(t) >= body.mesh->triangles.size())
                    break;
                const std::array<int, 3>& corners = body.mesh->triangles[static_cast<size_t>(t)];
                Triangle triangle = {place(body.mesh->positions[static_cast<size_t>(corners[0])]),
                                     place(body.mesh->positions[static_cast<size_t>(corners[1])]),
                                     place(body.mesh->positions[static_cast<size_t>(corners[2])])};
                if (solid && faces_away(triangle))
                    continue;
                triangles.push_back({triangle, depth_of(triangle[0]) + depth_of(triangle[1]) + depth_of(triangle[2]),
                                     palette_colour(colour), placed.part});
            }
        }
    }
    std::stable_sort(triangles.begin(), triangles.end(),
                     [](const Placed& a, const Placed& b) { return a.depth < b.depth; });
    /* the fit of every corner, as the part drawings fit their bodies' points */
    bvk::BodyGeometry corners_of_all;
    for (const Placed& placed : triangles)
        corners_of_all.vertices.insert(corners_of_all.vertices.end(), placed.corners.begin(), placed.corners.end());
    qsim::BodyRecord no_record{};
    Fit fit = fit_into({DrawnBody{&no_record, &corners_of_all}}, width, height, 28);

    std::string svg = "<svg class=\"assembly-drawing\" width=\"" + std::to_string(width) + "\" height=\"" +
                      std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                      std::to_string(height) + "\" role=\"img\" aria-label=\"" + html_escape(label) + "\">\n";
    svg += "<rect class=\"backdrop\" width=\"100%\" height=\"100%\" fill=\"#f6f8fa\"/>\n";
    for (const Placed& placed : triangles) {
        std::string polygon = triangles_text(fit, {placed.corners}, placed.colour);
        svg += "<g data-part=\"" + std::to_string(placed.part) + "\">" + polygon + "</g>\n";
    }
    svg += axes_element(height);
    return svg + "</svg>\n";
}
