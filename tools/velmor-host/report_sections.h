/* The pieces every section of the import report page shares: the page's frame (style,
 * start and end, the whole-or-nothing write), the one table writer, and the texts that
 * several sections show (part labels, colours, placements, blocks of lines).  Every text
 * from the model file or the host model goes through html_escape (report_formatting.h):
 * names are outside input.  Each section's file says what it shows. */
#ifndef VELMOR_HOST_REPORT_SECTIONS_H
#define VELMOR_HOST_REPORT_SECTIONS_H

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "host_report.h"
#include "import_alignment.h"
#include "report_formatting.h"
#include "source_model.h"

namespace report {

/* Everything one page needs: what was seen, the model file read again, and how the two pair. */
struct Page {
    const ImportObservation& seen;
    std::shared_ptr<const SourceModel> source_read; /* the import's reading, or one of its own */
    const SourceModel& source;
    ImportAlignment alignment;
    std::vector<tag_t> tree_order;    /* parts of the tree, each once, as first met */
    std::map<tag_t, int> direct_uses; /* host instances that name each part */
    std::map<tag_t, long> occurrences; /* times each part appears in the whole tree */

    explicit Page(const ImportObservation& observation)
        : seen(observation),
          source_read(observation.source ? observation.source
                                         : std::make_shared<const SourceModel>(read_source_model(observation.model_native))),
          source(*source_read),
          alignment(align_import(observation, source)), tree_order(alignment.tree_parts)
    {
        for (tag_t tag : tree_order)
            for (const qsim::InstanceRecord& instance : part(tag)->instances)
                ++direct_uses[instance.child];
    }

    const qsim::PartRecord* part(tag_t tag) const { return find_part(seen.parts_after, tag); }

    long occurrences_of(tag_t tag)
    {
        if (tag == alignment.top_part)
            return 1;
        auto known = occurrences.find(tag);
        if (known != occurrences.end())
            return known->second;
        occurrences[tag] = 0; /* the host refuses cycles; this only guards the walk */
        long count = 0;
        for (tag_t parent : tree_order)
            for (const qsim::InstanceRecord& instance : part(parent)->instances)
                if (instance.child == tag)
                    count += occurrences_of(parent);
        return occurrences[tag] = count;
    }
};

bool is_database_part(const std::string& host_name);

/* The file name without its folder; a database part keeps its whole database name. */
std::string short_file_name(const std::string& host_name);

std::string part_label(const std::string& host_name);

const char* unit_of(const qsim::PartRecord& part);

std::string plural(size_t count, const char* one, const char* many);

std::string swatch(const std::string& css);

/* The one table writer: a table with a heading row over rows written by table_row. */
std::string table_html(const char* css_class, std::initializer_list<const char*> headings, const std::string& rows);

/* One cell: its HTML (outside text escaped already) and its class (none, or "number"). */
struct Cell {
    Cell(std::string text, const char* css = nullptr) : html(std::move(text)), css_class(css) {}
    Cell(const char* text) : html(text), css_class(nullptr) {}
    std::string html;
    const char* css_class;
};
/* A cell of a number column. */
inline Cell number_cell(std::string text) { return Cell(std::move(text), "number"); }
/* One row of a table; css_class (may be empty) marks how the row's entity fared, and
 * attributes (" name=\"value\"", may be empty) go on the row as well. */
std::string table_row(const std::string& css_class, std::initializer_list<Cell> cells,
                      const std::string& attributes = "");

std::string palette_text(int number);

std::string source_colour_text(const std::vector<double>& rgb);

/* Characters (code points) of UTF-8 text, and its first n characters. */
size_t character_count(const std::string& text);

std::string first_characters(const std::string& text, size_t n);

std::string placement_text(const double m[16], const char* unit);

std::string body_type_text(int body_type);

std::string lines_block(const std::vector<std::string>& lines, const std::function<const char*(const std::string&)>& kind);

/* The page's frame. */
std::string page_start(const std::string& title);
extern const char* const page_end;
/* Writes the page whole or not at all (a temporary file renamed over native_path). */
bool write_page(const std::string& page, const std::string& native_path, std::string* error);

/* The sections, in the page's order (report_outcome.cpp, report_tree.cpp,
 * report_carried.cpp, report_repairs.cpp, report_host_records.cpp). */
std::string header_section(const Page& page);
std::string outcome_section(const Page& page);
std::string summary_section(const ImportObservation& seen);
std::string rollback_section(const ImportObservation& seen);
std::string tree_section(Page& page);
std::string drawings_section(Page& page);
std::string carried_section(const Page& page);
std::string repairs_section(const ImportObservation& seen);
std::string messages_section(const ImportObservation& seen);
std::string log_section(const ImportObservation& seen);
std::string undo_section(const ImportObservation& seen);
std::string saved_section(const ImportObservation& seen);
std::string trace_section(const ImportObservation& seen);

} // namespace report

#endif
