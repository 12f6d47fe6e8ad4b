/* The stand-in repair library: the four repair operations (C linkage, looked up by
 * name), which record every call with the bytes of its option record, refuse unknown
 * record versions, and do simple real work on the kernel bodies; and the BVB_sim_*
 * controls that script failures and replacements. */
#include <cmath>
#include <cstring>
#include "bvkernel/bvkernel.h"
#include "bvmendrix/bvmendrix.h"
#include "sim/bvkernel_sim.h"
#include "sim/bvmendrix_sim.h"
#include "sim/sim.h"

#define BVB_EXPORT extern "C" BVMENDRIX_SIM_API

namespace {

struct ScriptedFailure {
    std::string operation;
    int body;
    int code;
};

struct Library {
    std::vector<BVB_sim_call_t> calls;
    std::vector<ScriptedFailure> failures;
    std::vector<int> replaced; /* 0 stands for every body */
};

Library& library()
{
    static Library& the_library = *new Library; /* lives until the process ends */
    return the_library;
}

/* The record layouts each operation accepts: version, size in bytes, and where the
 * fields the stand-in reads sit (0: not in this layout). */
struct Layout {
    int version;
    size_t size;
    size_t tolerance;
    size_t curves;
};

const Layout clean_layouts[] = {{11, sizeof(BVB_clean_o_t), offsetof(BVB_clean_o_t, tolerance), 0},
                                {8, sizeof(BVB_clean_o_v8_t), offsetof(BVB_clean_o_v8_t, tolerance), 0}};
const Layout sheet_layouts[] = {{10, sizeof(BVB_clean_sheet_o_t), offsetof(BVB_clean_sheet_o_t, tolerance), 0},
                                {7, sizeof(BVB_clean_sheet_o_v7_t), offsetof(BVB_clean_sheet_o_v7_t, tolerance), 0}};
const Layout simplify_layouts[] = {
    {6, sizeof(BVB_simplify_o_t), offsetof(BVB_simplify_o_t, tolerance), offsetof(BVB_simplify_o_t, curves)},
    {4, sizeof(BVB_simplify_o_v4_t), offsetof(BVB_simplify_o_v4_t, tolerance), offsetof(BVB_simplify_o_v4_t, curves)}};
const Layout heal_layouts[] = {{2, sizeof(BVB_heal_edges_o_t), offsetof(BVB_heal_edges_o_t, tolerance), 0},
                               {1, sizeof(BVB_heal_edges_o_v1_t), offsetof(BVB_heal_edges_o_v1_t, tolerance), 0}};

template <class T> T field_at(const void* options, size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(options) + offset, sizeof value);
    return value;
}

/* One received call, from its scope to its answer. */
class Operation {
public:
    /* Records the call: the whole record (and the curves sub-record) for a known
     * version, only the version word otherwise (all that can safely be read). */
    template <size_t N>
    Operation(const char* name, int body, const void* options, const Layout (&layouts)[N])
        : scope_(name), name_(name), body_(body), options_(options)
    {
        BVB_sim_call_t call;
        call.operation = name;
        call.body = body;
        if (options) {
            int version = field_at<int>(options, 0);
            for (const Layout& layout : layouts)
                if (layout.version == version)
                    layout_ = &layout;
            const unsigned char* bytes = static_cast<const unsigned char*>(options);
            call.record.assign(bytes, bytes + (layout_ ? layout_->size : sizeof version));
            if (layout_ && layout_->curves)
                if (auto* curves = field_at<const BVB_simplify_curves_o_t*>(options, layout_->curves)) {
                    const unsigned char* sub = reinterpret_cast<const unsigned char*>(curves);
                    call.sub_record.assign(sub, sub + sizeof *curves);
                }
        }
        library().calls.push_back(std::move(call));
    }

    /* The record's tolerance; only once the record is accepted. */
    double tolerance() const { return field_at<double>(options_, layout_->tolerance); }

    /* 0 when the operation may go on; otherwise the code it answers with. */
    int refusal() const
    {
        if (scope_.fault)
            return scope_.fault;
        if (!layout_)
            return BVB_ERROR_bad_version;
        std::vector<ScriptedFailure>& failures = library().failures;
        for (auto it = failures.begin(); it != failures.end(); ++it)
            if (it->operation == name_ && (it->body == 0 || it->body == body_)) {
                int code = it->code;
                failures.erase(it);
                return code;
            }
        return bvk::alive(body_) ? BVB_ERROR_none : BVB_ERROR_bad_body;
    }

private:
    sim::CallScope scope_;
    const char* name_;
    int body_;
    const void* options_;
    const Layout* layout_ = nullptr;
};

bool replacement_wanted(int body)
{
    for (int replaced : library().replaced)
        if (replaced == 0 || replaced == body)
            return true;
    return false;
}

/* Merges close vertices; hands back a fresh copy when a replacement is scripted. */
int clean(int body, double tolerance, int* new_body, int* n_fixes)
{
    if (!std::isfinite(tolerance) || tolerance < 0)
        return BVB_ERROR_failed;
    int merged = bvk::merge_vertices(body, tolerance);
    if (n_fixes)
        *n_fixes = merged > 0 ? merged : 0;
    if (new_body && replacement_wanted(body)) {
        BM_ENTITY_t copy = BM_ENTITY_null;
        if (BM_ENTITY_copy(body, &copy) != BM_ERROR_none)
            return BVB_ERROR_failed;
        *new_body = copy;
    }
    return BVB_ERROR_none;
}

/* A copy of tags in kernel memory (so the caller's allocator releases it); NULL for none. */
int hand_out(const std::vector<BM_ENTITY_t>& tags, int* n, int** array)
{
    *n = 0;
    *array = nullptr;
    if (tags.empty())
        return BVB_ERROR_none;
    void* block = nullptr;
    if (BM_MEMORY_alloc(tags.size() * sizeof(int), &block) != BM_ERROR_none)
        return BVB_ERROR_failed;
    std::memcpy(block, tags.data(), tags.size() * sizeof(int));
    *n = static_cast<int>(tags.size());
    *array = static_cast<int*>(block);
    return BVB_ERROR_none;
}

} // namespace

BVB_EXPORT int BVB_BODY_clean(int body, const void* options, int* new_body, BVB_clean_result_t* result)
{
    Operation operation("BVB_BODY_clean", body, options, clean_layouts);
    if (new_body)
        *new_body = 0;
    if (int code = operation.refusal())
        return code;
    if (bvk::class_of(body) != BM_CLASS_body)
        return BVB_ERROR_bad_body;
    int n_fixes = 0;
    int code = clean(body, operation.tolerance(), new_body, &n_fixes);
    if (result) {
        result->status = code;
        result->n_fixes = n_fixes;
    }
    return code;
}

BVB_EXPORT int BVB_BODY_clean_sheet(int body, const void* options, int* new_body)
{
    Operation operation("BVB_BODY_clean_sheet", body, options, sheet_layouts);
    if (new_body)
        *new_body = 0;
    if (int code = operation.refusal())
        return code;
    // Anything but a body (an assembly, say) has no vertices to clean.
    if (bvk::class_of(body) != BM_CLASS_body)
        return BVB_ERROR_none;
    return clean(body, operation.tolerance(), new_body, nullptr);
}

BVB_EXPORT int BVB_BODY_simplify_geom(int body, const void* options, int* n_simplified, int** simplified)
{
    Operation operation("BVB_BODY_simplify_geom", body, options, simplify_layouts);
    if (int code = operation.refusal())
        return code;
    if (bvk::class_of(body) != BM_CLASS_body)
        return BVB_ERROR_bad_body;
    // Every face of a stand-in body is a plane already: they are reported as simplified.
    std::vector<BM_ENTITY_t> faces, edges;
    bvk::body_members(body, &faces, &edges);
    int n = static_cast<int>(faces.size());
    int* array = nullptr;
    if (simplified)
        if (int code = hand_out(faces, &n, &array))
            return code;
    if (n_simplified)
        *n_simplified = n;
    if (simplified)
        *simplified = array;
    return BVB_ERROR_none;
}

BVB_EXPORT int BVB_BODY_heal_edges(int body, const void* options, BVB_heal_edges_result_t* result,
                                   BM_TOPOL_track_r_t* tracking)
{
    Operation operation("BVB_BODY_heal_edges", body, options, heal_layouts);
    if (int code = operation.refusal())
        return code;
    if (bvk::class_of(body) != BM_CLASS_body)
        return BVB_ERROR_bad_body;
    // Both layouts keep the tracking switch at 16.
    double tolerance = operation.tolerance();
    bool track = field_at<BVB_logical_t>(options, offsetof(BVB_heal_edges_o_t, track)) != 0;
    if (!std::isfinite(tolerance) || tolerance < 0)
        return BVB_ERROR_failed;
    // Edges shorter than the tolerance go by merging their ends.
    bvk::merge_vertices(body, tolerance);
    std::vector<BM_ENTITY_t> faces, edges;
    bvk::body_members(body, &faces, &edges);
    BVB_heal_edges_result_t healed{0, nullptr};
    BM_TOPOL_track_r_t tracks{0, nullptr};
    if (result)
        if (int code = hand_out(edges, &healed.n_edges, &healed.edges))
            return code;
    if (tracking && track)
        if (int code = hand_out(edges, &tracks.n_tracks, &tracks.tracks)) {
            BM_MEMORY_free(healed.edges);
            return code;
        }
    if (result)
        *result = healed;
    if (tracking)
        *tracking = tracks;
    return BVB_ERROR_none;
}

BVB_EXPORT void BVB_sim_reset()
{
    library() = Library{};
}

BVB_EXPORT int BVB_sim_n_calls() { return static_cast<int>(library().calls.size()); }

BVB_EXPORT const BVB_sim_call_t* BVB_sim_call(int index)
{
    if (index < 0 || index >= BVB_sim_n_calls())
        return nullptr;
    return &library().calls[static_cast<size_t>(index)];
}

BVB_EXPORT void BVB_sim_fail(const char* operation, int body, int code)
{
    if (operation)
        library().failures.push_back(ScriptedFailure{operation, body, code});
}

BVB_EXPORT void BVB_sim_replace(int body) { library().replaced.push_back(body); }
