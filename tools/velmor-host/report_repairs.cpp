/* The report section on the repair passes: which ran, who asked for them, and the calls
 * they made. */
#include "report_sections.h"


namespace report {

struct RepairPass {
    // The pass name goes into the table as it stands, so a name with markup in it would need
    // escaping here.
    const char* name;
    // Either "always" or the option's exact spelling. repairs_section compares this text
    // literally, so a new option needs a matching test there, or its pass never counts as asked.
    const char* asked_by;
    std::vector<const char*> calls;
};

const std::vector<RepairPass>& repair_passes()
{
    static const std::vector<RepairPass> passes = {
        {"Geometry healing", "--heal",
         {"GEOHEAL_reset_large_edge_tols", "GEOHEAL_reset_large_vtx_tols", "GEOHEAL_collapse_tiny_edges",
          "GEOHEAL_delete_wire_edges", "GEOHEAL_remove_spike_and_sliver", "PX_BREP_heal_body", "PX_BREP_free_states"}},
        {"Cleaning", "always", {"BVB_BODY_clean", "BVB_BODY_clean_sheet"}},
        {"Simplification", "--simplify", {"BM_BODY_simplify_geom", "BVB_BODY_simplify_geom"}},
        {"Optimisation", "--optimize",
         {"BVB_BODY_heal_edges", "BM_TOPOL_track_r_f", "BM_BODY_share_geom", "BM_TOPOL_delete_redundant"}},
    };
    return passes;
}

std::string repairs_section(const ImportObservation& seen)
{
    std::string rows;
    for (const RepairPass& pass : repair_passes()) {
        std::string calls, notes;
        for (const char* call : pass.calls) {
            // Whole names are compared, so a count for BVB_BODY_clean takes in none of the
            // BVB_BODY_clean_sheet calls.
            long count = std::count(seen.calls.begin(), seen.calls.end(), std::string(call));
            if (count != 0)
                calls += (calls.empty() ? "" : "<br>") + std::string("<code>") + call + "</code> &times;" +
                         std::to_string(count);
            // The closing full stop is part of the search text: without it, looking for
            // BVB_BODY_clean would also pick up the lines of BVB_BODY_clean_sheet.
            std::string returned = std::string("returned from ") + call + ".";
            for (const std::string& line : seen.log)
                if (line.find(returned) != std::string::npos)
                    notes += "<div class=\"mono note\">" + html_escape(log_line_text(line)) + "</div>";
        }
        std::string asked_by = pass.asked_by;
        bool asked = asked_by == "always" || (asked_by == "--heal" && seen.options.heal) ||
                     (asked_by == "--simplify" && seen.options.simplify) ||
                     (asked_by == "--optimize" && seen.options.optimize);
        // In the flag form the options did not ask for the pass, so the table names the profile;
        // asked keeps the value worked out from the options above.
        if (seen.options.flag_form && asked_by != "always")
            asked_by = "the flag form's profile";
        // calls is still empty only when no listed call was seen. It then takes a plain sentence,
        // which must not begin with a code tag, because the row's class is chosen from that
        // prefix.
        if (calls.empty())
            calls = asked && !seen.options.flag_form && seen.n_entities != 0
                        ? "asked, but no call was made: the pass works on the solid and sheet bodies among the "
                          "entities read, and there were none"
                        : "did not run";
        rows += table_row(calls.compare(0, 6, "<code>") == 0 ? "ran" : "not-run",
                          {pass.name, asked_by, calls, notes.empty() ? "none" : notes});
    }
    std::string html = "<section id=\"repairs\">\n<h2>Repair passes</h2>\n" +
                       table_html("repairs", {"pass", "asked by", "calls made", "notes in the host log"}, rows);
    std::vector<std::string> healing;
    // The prefix is nine characters with its space, so substr(9) leaves just the call text.
    for (const std::string& line : seen.journal)
        if (line.compare(0, 9, "geoheal: ") == 0)
            healing.push_back(line.substr(9));
    if (!healing.empty())
        html += "<h3>Healing calls as the host saw them</h3>\n" + lines_block(healing, nullptr);
    return html + "</section>\n";
}

} // namespace report
