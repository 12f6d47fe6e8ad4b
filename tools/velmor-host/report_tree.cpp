/* The report sections on what the host holds: the assembly tree of host parts and a
 * drawing of each part's bodies, and one of the assembled top-level part. */
#include "report_sections.h"

#include <array>
#include <set>
#include "isometric_drawing.h"

namespace report {

namespace {

// Size of one part's drawing; assembly_figure doubles both numbers, giving 720 by 540.
const int drawing_width = 360;
const int drawing_height = 270;

} // namespace

/* Every body of the part and of the parts below it, placed by the composed transforms
 * of the instances on the way (translations in each parent's units, made metres). */
void place_bodies(const Page& page, tag_t tag, const std::array<double, 12>& placement,
                  const std::vector<std::pair<int, int>>& path, std::vector<PlacedBody>* out)
{
    // The path grows by one step per instance, so the length test bounds the recursion: bodies up
    // to 64 instances below the top are placed, and deeper ones are dropped without a message.
    const qsim::PartRecord* part = page.part(tag);
    if (part == nullptr || path.size() > 64)
        return;
    // A body needs both a geometry and a mesh record to be placed. drawings_section is less strict
    // and also takes a body that has only geometry.
    for (const qsim::BodyRecord& body : part->bodies) {
        auto geometry = page.seen.geometry.find(body.bv_body);
        auto mesh = page.seen.meshes.find(body.bv_body);
        // The entry is built from the addresses of records held in page.seen, so the observation
        // has to outlive the list.
        if (geometry != page.seen.geometry.end() && mesh != page.seen.meshes.end())
            out->push_back({{&body, &geometry->second, &mesh->second}, placement, static_cast<int>(tag), path});
    }
    // Instance translations are in the units of the part that holds the instance, not of the
    // child. A shift of 10 becomes 0.254 in an inch part and 0.01 in any other, since every unit
    // but inches counts as millimetres here.
    double metres = part->units == PART_UNITS_INCHES ? 0.0254 : 0.001;
    for (const qsim::InstanceRecord& instance : part->instances) {
        const double* m = instance.matrix;
        std::array<double, 12> composed{};
        // This is placement times instance matrix, both stored by rows with a stride of four; the
        // bottom row of the instance matrix is not read. With an unrotated parent at x = 0.1 m and
        // an instance at x = 10 mm, the child lands at 0.1 + 10 * 0.001 = 0.11 m. Only the
        // instance's own translation is scaled, because the parent's placement is in metres
        // already.
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column)
                for (int k = 0; k < 3; ++k)
                    composed[row * 4 + column] += placement[row * 4 + k] * m[k * 4 + column];
            composed[row * 4 + 3] = placement[row * 4 + 3];
            for (int k = 0; k < 3; ++k)
                composed[row * 4 + 3] += placement[row * 4 + k] * m[k * 4 + 3] * metres;
        }
        // A fresh copy for each instance keeps the steps of one branch out of its siblings. Each
        // step pairs the instance's tag with the child's tag, and tree_section relies on the
        // instance coming first.
        std::vector<std::pair<int, int>> below = path;
        below.emplace_back(static_cast<int>(instance.tag), static_cast<int>(instance.child));
        place_bodies(page, instance.child, composed, below, out);
    }
}

// Three rows of four: the identity rotation, with a zero translation at positions 3, 7 and 11.
const std::array<double, 12> unplaced = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

/* The bodies of the assembled drawing: none for a top-level part without instances. */
std::vector<PlacedBody> assembled_bodies(const Page& page)
{
    // The empty list is also what a missing top-level part gives, so callers can take a non-empty
    // result as proof that the part exists.
    std::vector<PlacedBody> placed;
    const qsim::PartRecord* top = page.part(page.alignment.top_part);
    if (top != nullptr && !top->instances.empty())
        place_bodies(page, top->tag, unplaced, {}, &placed);
    return placed;
}

/* An instance's label links to its places in the assembled drawing when it has any
 * (drawn: the instances that place a drawn body). */
std::string tree_part(Page& page, tag_t tag, const std::set<int>& drawn, std::set<tag_t>* shown)
{
    const qsim::PartRecord* part = page.part(tag);
    if (part == nullptr)
        return "<li class=\"part\">(part " + std::to_string(tag) + " is not in the host)</li>\n";
    // The part is marked before its instances are walked. A part met again, even below itself,
    // then gets the short "shown above" note and the recursion ends.
    shown->insert(tag);
    std::string html = "<li class=\"part\" data-part=\"" + std::to_string(tag) + "\"><span class=\"label\">" +
                       part_label(part->file_name) + "</span> <span class=\"meta\">" + unit_of(*part) + ", " +
                       plural(part->bodies.size(), "body", "bodies") + ", " +
                       plural(part->instances.size(), "instance", "instances");
    auto source = page.alignment.source_of_part.find(tag);
    // A source id found among the model's assemblies is called an assembly, and any other id a
    // part.
    if (source != page.alignment.source_of_part.end())
        html += "; from model " + std::string(page.source.assemblies.count(source->second) ? "assembly " : "part ") +
                "<code>" + html_escape(source->second) + "</code>";
    html += "</span>\n";
    if (!part->bodies.empty()) {
        html += "<ul>";
        for (const qsim::BodyRecord& body : part->bodies)
            html += "<li class=\"body\">body <b>" + html_escape(body.name.empty() ? "(no name)" : body.name) +
                    "</b> <span class=\"meta\">" + plural(body.faces.size(), "face", "faces") + ", " +
                    plural(body.edges.size(), "edge", "edges") + ", layer " + std::to_string(body.layer) +
                    ", colour </span>" + palette_text(body.color) + "</li>";
        html += "</ul>\n";
    }
    if (!part->instances.empty()) {
        html += "<ul>\n";
        for (const qsim::InstanceRecord& instance : part->instances) {
            // The child may be absent from the host's parts; its name then comes from the file
            // name kept in the instance.
            const qsim::PartRecord* child = page.part(instance.child);
            std::string name = child != nullptr ? child->file_name : instance.child_file;
            std::string label = "instance of <b>" + html_escape(short_file_name(name)) + "</b>";
            // The link is made only when a drawn body lies below the instance, as otherwise the
            // assembled drawing would have no place for it to lead to.
            if (drawn.count(static_cast<int>(instance.tag)) != 0)
                label = "<a class=\"locate\" href=\"#instance-" + std::to_string(instance.tag) + "\">" + label + "</a>";
            html += "<li class=\"instance\" data-instance=\"" + std::to_string(instance.tag) +
                    "\"><span class=\"label\">" + label + " <span class=\"placement\">" +
                    html_escape(placement_text(instance.matrix, unit_of(*part))) + "</span></span>";
            // The missing child must be tested first, so that it is reported as not loaded. The
            // recursion runs last, for a loaded part not yet in shown.
            if (child == nullptr)
                html += " <span class=\"meta\">(component not loaded)</span>";
            else if (shown->count(instance.child) != 0)
                html += " <span class=\"meta\">(shown above)</span>";
            else
                html += "\n<ul>" + tree_part(page, instance.child, drawn, shown) + "</ul>";
            html += "</li>\n";
        }
        html += "</ul>\n";
    }
    return html + "</li>\n";
}

// The page is not const because the component table fills its caches: occurrences_of stores its
// counts, and indexing direct_uses adds a zero for a part with no entry.
std::string tree_section(Page& page)
{
    const ImportObservation& seen = page.seen;
    std::string html = "<section id=\"tree\">\n<h2>Assembly tree in the host</h2>\n";
    // Tag 0 stands for no top-level part; the sentence then depends on whether the import
    // succeeded.
    if (page.alignment.top_part == 0) {
        html += "<p class=\"empty\">The host holds no part of this import" +
                std::string(seen.succeeded ? "." : ": it was rolled back.") + "</p>\n";
    } else {
        std::set<tag_t> shown;
        std::set<int> drawn;
        // Each step of a path is collected, not just the last. An instance of a sub-assembly
        // therefore gets its link too when the body drawn for it sits several levels further down.
        for (const PlacedBody& placed : assembled_bodies(page))
            for (const std::pair<int, int>& step : placed.path)
                drawn.insert(step.first);
        html += "<p>Top-level part" +
                std::string(is_unsaved_target(seen.target) ? " (DO_NOT_SAVE: the host's work part)" : "") + ":</p>\n";
        html += "<ul class=\"tree\">\n" + tree_part(page, page.alignment.top_part, drawn, &shown) + "</ul>\n";
    }
    // A tree of one part has no components, so the table is left out.
    if (page.tree_order.size() > 1) {
        std::string rows;
        for (tag_t tag : page.tree_order) {
            if (tag == page.alignment.top_part)
                continue;
            // Tags in tree_order must resolve to a part: the pointer is used unchecked here, as it
            // is in Page's constructor.
            const qsim::PartRecord* part = page.part(tag);
            long saves = std::count(seen.saved.begin(), seen.saved.end(), part->file_name);
            std::string kind = part->instances.empty()
                                   ? plural(part->bodies.size(), "body", "bodies")
                                   : "sub-assembly, " + plural(part->instances.size(), "instance", "instances");
            // The two counts differ once sub-assemblies repeat. If the top uses a sub-assembly
            // twice and that holds a part three times, the part has 3 instances using it but 3 * 2
            // = 6 occurrences in the tree.
            rows += table_row("",
                              {part_label(part->file_name), kind, number_cell(std::to_string(page.direct_uses[tag])),
                               number_cell(std::to_string(page.occurrences_of(tag))),
                               number_cell(saves == 0 ? "not saved" : std::to_string(saves) + "&times;")},
                              " data-part=\"" + std::to_string(tag) + "\"");
        }
        html += "<h3>Component parts</h3>\n" +
                table_html("components", {"part", "kind", "instances using it", "occurrences in the tree", "saved"}, rows);
    }
    // Collects parts present after the import that were neither there before it nor reached from
    // the top-level part. Both tests are needed: without the first, parts the user already had
    // would be listed as the import's.
    std::vector<const qsim::PartRecord*> outside;
    for (const qsim::PartRecord& part : seen.parts_after)
        if (std::find(seen.parts_before.begin(), seen.parts_before.end(), part.tag) == seen.parts_before.end() &&
            std::find(page.tree_order.begin(), page.tree_order.end(), part.tag) == page.tree_order.end())
            outside.push_back(&part);
    if (!outside.empty()) {
        html += "<h3>Parts the import made outside the tree</h3>\n<ul>";
        for (const qsim::PartRecord* part : outside)
            html += "<li>" + part_label(part->file_name) + " <span class=\"meta\">" +
                    plural(part->bodies.size(), "body", "bodies") + "</span></li>";
        html += "</ul>\n";
    }
    return html + "</section>\n";
}

std::string entity_list(const qsim::BodyRecord& body)
{
    std::string html = "<li><b>" + html_escape(body.name.empty() ? "(no name)" : body.name) + "</b> " +
                       palette_text(body.color) + ", layer " + std::to_string(body.layer) + ", " +
                       plural(body.faces.size(), "face", "faces") + ", " + plural(body.edges.size(), "edge", "edges");
    // Only faces and edges with a name or a colour of their own get a line, as colour 0 means none
    // was set. The number shown is the zero-based position in the whole list, so gaps in the
    // numbering are normal.
    std::string named;
    for (const char* kind : {"face", "edge"}) {
        // Edges are kept in the same record type as faces, which lets one loop serve both; the
        // first letter of the kind picks the list.
        const std::vector<qsim::FaceRecord>& entities = kind[0] == 'f' ? body.faces : body.edges;
        for (size_t i = 0; i < entities.size(); ++i)
            if (!entities[i].name.empty() || entities[i].color != 0)
                named += "<li>" + std::string(kind) + " " + std::to_string(i) +
                         (entities[i].name.empty() ? "" : " <b>" + html_escape(entities[i].name) + "</b>") +
                         (entities[i].color != 0 ? ", " + palette_text(entities[i].color) : "") + "</li>";
    }
    if (!named.empty())
        html += "<ul>" + named + "</ul>";
    return html + "</li>";
}

/* The whole top-level part as it is assembled; "" for a part with no instances. */
std::string assembly_figure(const Page& page)
{
    std::vector<PlacedBody> placed = assembled_bodies(page);
    if (placed.empty())
        return "";
    // No null test is needed, since assembled_bodies returns nothing when the top-level part is
    // missing.
    const qsim::PartRecord* top = page.part(page.alignment.top_part);
    return "<figure class=\"assembly\">\n" +
           assembly_svg(placed, short_file_name(top->file_name), 2 * drawing_width, 2 * drawing_height) +
           "<figcaption>" + part_label(top->file_name) + " assembled: " +
           plural(placed.size(), "body", "bodies") +
           " placed by their instances; an instance's link in the tree outlines where it is</figcaption>\n</figure>\n";
}

std::string drawings_section(Page& page)
{
    std::string html = "<section id=\"drawings\">\n<h2>Parts and their bodies</h2>\n";
    // One object is handed to the drawing of every part, so it must live outside the loop.
    DrawingImages images;
    std::vector<tag_t> with_bodies;
    for (tag_t tag : page.tree_order)
        if (!page.part(tag)->bodies.empty())
            with_bodies.push_back(tag);
    // This return closes the section itself, because the shared ending below also closes the div
    // opened after this point.
    if (with_bodies.empty())
        return html + "<p class=\"empty\">No part of this import holds bodies.</p>\n</section>\n";
    html += "<p class=\"meta\">Isometric views from +x, &minus;y, +z: faces in the host colours the import gave "
            "them (a face without a colour in its body's), edges darker or in their own colour.</p>\n"
            + assembly_figure(page) + "<div class=\"drawings\">\n";
    for (tag_t tag : with_bodies) {
        const qsim::PartRecord* part = page.part(tag);
        std::vector<DrawnBody> drawn;
        for (const qsim::BodyRecord& body : part->bodies) {
            auto geometry = page.seen.geometry.find(body.bv_body);
            auto mesh = page.seen.meshes.find(body.bv_body);
            // A body without geometry is left out and counted in the note under the figure. One
            // without a mesh is still passed on, with a null mesh pointer.
            if (geometry != page.seen.geometry.end())
                drawn.push_back({&body, &geometry->second,
                                 mesh != page.seen.meshes.end() ? &mesh->second : nullptr});
        }
        html += "<figure class=\"part\" data-part=\"" + std::to_string(tag) + "\">\n" +
                isometric_svg(drawn, short_file_name(part->file_name), drawing_width, drawing_height, &images);
        html += "<figcaption>" + part_label(part->file_name) + "<ul>";
        for (const qsim::BodyRecord& body : part->bodies)
            html += entity_list(body);
        html += "</ul>";
        // The difference is the number of bodies skipped above: with 5 bodies and 3 drawn, the
        // note speaks of 2.
        if (drawn.size() != part->bodies.size())
            html += "<p class=\"empty\">" + plural(part->bodies.size() - drawn.size(), "body has", "bodies have") +
                    " no kernel body to draw.</p>";
        html += "</figcaption>\n</figure>\n";
    }
    return html + "</div>\n</section>\n";
}

} // namespace report
