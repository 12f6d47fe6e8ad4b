/* Display and object services of the stand-in host: the fixed colour palette and its
 * nearest-colour search, object colours, layers 1 to 256 with the selectable masks,
 * display regeneration and update (recorded in the journal), and the 3x3 matrix
 * comparison.  The palette and the layer rules are described in docs/host-model.md. */
#include <cmath>
#include <cstdio>
#include <cstring>
#include "model_state.h"
#include "sim/sim.h"

using namespace qmodel;

namespace {

// Answers the host's colour, layer, redraw and matrix-comparison calls from a fixed palette and
// from the layer state kept in the model. Each host call first opens a CallScope, so an injected
// fault stops it before it checks arguments or changes anything; arguments are checked next, then
// the model is changed, then the change is journalled. Some calls hand failures back as codes,
// others raise them through raise_on_fault and refuse. The qsim functions at the end reach the
// same layer state without a scope or a journal line, so test access is neither counted nor
// failed.
const int first_layer = qsim::FIRST_LAYER;
const int last_layer = qsim::LAST_LAYER;
/* Farther than this from every palette colour (RGB fractions, Euclidean) is no colour. */
const double closest_colour_limit = 0.5;
const int colour_model_rgb = 0;
const int colour_mode_nearest = 1;

bool layer_in_range(int layer) { return layer >= first_layer && layer <= last_layer; }

// refuse must not return here: the callers copy from or into the mask straight afterwards.
void require_mask(const char* call, const void* mask)
{
    if (!mask)
        refuse(call, qsim::MODEL_BAD_ARGUMENT, "NULL mask");
}

// A range check is enough because palette numbers run from 1 without gaps. With 24 entries, 24
// passes and 0 or 25 does not.
bool in_palette(int colour)
{
    const std::vector<qsim::PaletteColour>& colours = qsim::palette();
    return colour >= 1 && colour <= static_cast<int>(colours.size());
}

} // namespace

namespace qmodel {

int default_body_colour() { return 10; /* "Medium Grey" */ }

void reset_layers(LayerState& layers)
{
    for (unsigned& word : layers.global_selectable)
        word = 0xFFFFFFFFu;
    layers.selectable_in_work_view = {first_layer};
}

namespace {

// Eight digits a word plus a space between words: two words would take 9 * 2 - 1 = 17 characters.
// There is no room for a terminating zero.
const size_t mask_text_bytes = 9 * LAYER_MASK_WORDS - 1;

/* "%08x" words apart by spaces, written at out without a format to parse or a string
 * grown a character at a time: every body's layer set is journalled twice. */
char* put_mask_text(char* out, const LAYER_mask_t mask)
{
    static const char hex_digits[] = "0123456789abcdef";
    for (int i = 0; i < LAYER_MASK_WORDS; ++i) {
        if (i)
            *out++ = ' ';
        // Highest four bits first, so 0x0000000a gives "0000000a" with its leading zeros and every
        // word has the same width.
        for (int shift = 28; shift >= 0; shift -= 4)
            *out++ = hex_digits[(mask[i] >> shift) & 0xFu];
    }
    // One past the last character written; callers build their string from this range, as nothing
    // terminates the text.
    return out;
}

/* The journal line of a redraw call: its name and the mask's text. */
void journal_mask_call(const char* call, const LAYER_mask_t mask)
{
    // The 16 extra bytes hold the call's name and one space, so a name passed here may have at
    // most 15 characters.
    char line[16 + mask_text_bytes];
    size_t length = std::strlen(call);
    std::memcpy(line, call, length);
    line[length] = ' ';
    char* end = put_mask_text(line + length + 1, mask);
    sim::journal("display", std::string(line, end));
}

} // namespace

std::string mask_text(const LAYER_mask_t mask)
{
    char text[mask_text_bytes];
    return std::string(text, put_mask_text(text, mask));
}

} // namespace qmodel

int UICO_ask_closest_color(int colour_model, double r, double g, double b, int mode)
{
    sim::CallScope scope("UICO_ask_closest_color");
    raise_on_fault("UICO_ask_closest_color", scope);
    // 0 is no palette number, so it can stand for "no colour" here, for components that are not
    // finite and for a colour too far from the palette.
    if (colour_model != colour_model_rgb || mode != colour_mode_nearest)
        return 0;
    if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b))
        return 0;
    int best = 0;
    // Starting at the limit rules out anything farther. A colour at exactly the limit is still
    // taken while nothing has been found: (-0.5, 0, 0) lies 0.5 from Black and gives 1. For a tie,
    // (0.5, 0.5, 0.25) is 0.25 from both Medium Grey and Olive and gives 10, the one met first.
    double best_distance = closest_colour_limit;
    for (const qsim::PaletteColour& colour : qsim::palette()) {
        double distance = std::sqrt((colour.r - r) * (colour.r - r) + (colour.g - g) * (colour.g - g) +
                                    (colour.b - b) * (colour.b - b));
        /* strictly nearer: the lower number wins a tie */
        if (distance < best_distance || (best == 0 && distance == best_distance)) {
            best = colour.number;
            best_distance = distance;
        }
    }
    return best;
}

// Failures come back as codes, and both checks precede the assignment, so a refused call leaves
// the old colour. Unlike a layer move, the colour is set on this object alone, not on its faces
// and edges.
int ES_write_color(tag_t object, int colour)
{
    sim::CallScope scope("ES_write_color");
    if (scope.fault)
        return scope.fault;
    HostObject* host_object = find_object(object);
    if (!host_object)
        return qsim::MODEL_UNKNOWN_TAG;
    if (!in_palette(colour))
        return qsim::MODEL_BAD_COLOUR;
    host_object->color = colour;
    sim::journal("display", "colour " + std::to_string(object) + " " + std::to_string(colour));
    return 0;
}

// Failures are raised, so the returned value is only ever 0. The layer is checked before the first
// assignment, so a refused move never leaves a body and its members on different layers.
int ES_layer_move_entity(tag_t object, int layer)
{
    sim::CallScope scope("ES_layer_move_entity");
    raise_on_fault("ES_layer_move_entity", scope);
    HostObject* host_object = find_object(object);
    if (!host_object)
        refuse("ES_layer_move_entity", qsim::MODEL_UNKNOWN_TAG, "no host object " + std::to_string(object));
    if (!layer_in_range(layer))
        refuse("ES_layer_move_entity", qsim::MODEL_BAD_LAYER,
               "layer " + std::to_string(layer) + " is outside 1 to 256");
    host_object->layer = layer;
    /* a body's faces and edges live on the body's layer */
    for (const qmodel::TagRange* members : {&host_object->faces, &host_object->edges})
        for (tag_t member : *members)
            find_object(member)->layer = layer;
    // One line for the whole move; the faces and edges carried along get none of their own.
    sim::journal("layer", "move " + std::to_string(object) + " " + std::to_string(layer));
    return 0;
}

// Changes the work view's own set and leaves the global mask as it is. Repeating a setting does no
// harm to the set, but is journalled again.
int LAYER_set_selectable_in_work_view(int layer, bool selectable)
{
    sim::CallScope scope("LAYER_set_selectable_in_work_view");
    if (scope.fault)
        return scope.fault;
    if (!layer_in_range(layer))
        return qsim::MODEL_BAD_LAYER;
    std::set<int>& layers = model().layers.selectable_in_work_view;
    if (selectable)
        layers.insert(layer);
    else
        layers.erase(layer);
    sim::journal("layer", "selectable " + std::to_string(layer) + (selectable ? " on" : " off"));
    return 0;
}

void LAYER_ask_global_selectable_mask(LAYER_mask_t mask)
{
    sim::CallScope scope("LAYER_ask_global_selectable_mask");
    raise_on_fault("LAYER_ask_global_selectable_mask", scope);
    require_mask("LAYER_ask_global_selectable_mask", mask);
    // The caller gets a copy, which it can change freely and later hand to dsp464 to restore this
    // state.
    std::memcpy(mask, model().layers.global_selectable, sizeof(LAYER_mask_t));
}

/* Sets the global selectable mask back to the one given. */
void dsp464(const LAYER_mask_t mask)
{
    sim::CallScope scope("dsp464");
    raise_on_fault("dsp464", scope);
    require_mask("dsp464", mask);
    std::memcpy(model().layers.global_selectable, mask, sizeof(LAYER_mask_t));
    journal_mask_call("dsp464", mask);
}

/* Redraws the views with the mask given; the model does not change. */
void dsp466(const LAYER_mask_t mask)
{
    sim::CallScope scope("dsp466");
    raise_on_fault("dsp466", scope);
    require_mask("dsp466", mask);
    journal_mask_call("dsp466", mask);
}

// Checks that the object exists and journals the request; the object itself is not changed.
void DSS_REGEN_regen_object(tag_t object)
{
    sim::CallScope scope("DSS_REGEN_regen_object");
    raise_on_fault("DSS_REGEN_regen_object", scope);
    if (!find_object(object))
        refuse("DSS_REGEN_regen_object", qsim::MODEL_UNKNOWN_TAG, "no host object " + std::to_string(object));
    sim::journal("display", "regen " + std::to_string(object));
}

void UPDATE_do_update(void)
{
    sim::CallScope scope("UPDATE_do_update");
    raise_on_fault("UPDATE_do_update", scope);
    sim::journal("display", "update");
}

// Compares element by element with an absolute, inclusive tolerance: with 0.001, a difference of
// 0.002 in one element makes the matrices unequal. Two infinities of the same sign also count as
// unequal, since their difference is a NaN.
bool MTX3_is_equal(const double a[9], const double b[9], double tolerance)
{
    sim::CallScope scope("MTX3_is_equal");
    raise_on_fault("MTX3_is_equal", scope);
    if (!a || !b)
        refuse("MTX3_is_equal", qsim::MODEL_BAD_ARGUMENT, "NULL matrix");
    for (int i = 0; i < 9; ++i)
        if (!(std::fabs(a[i] - b[i]) <= tolerance)) /* a NaN is never equal */
            return false;
    return true;
}

namespace qsim {

const std::vector<PaletteColour>& palette()
{
    // Keep the entries in ascending order without gaps: in_palette checks only against the count,
    // and the nearest-colour search settles ties by position.
    static const std::vector<PaletteColour> colours = {
        {1, "Black", 0.0, 0.0, 0.0},          {2, "White", 1.0, 1.0, 1.0},
        {3, "Red", 1.0, 0.0, 0.0},            {4, "Green", 0.0, 1.0, 0.0},
        {5, "Blue", 0.0, 0.0, 1.0},           {6, "Yellow", 1.0, 1.0, 0.0},
        {7, "Cyan", 0.0, 1.0, 1.0},           {8, "Magenta", 1.0, 0.0, 1.0},
        {9, "Dark Grey", 0.25, 0.25, 0.25},   {10, "Medium Grey", 0.5, 0.5, 0.5},
        {11, "Light Grey", 0.75, 0.75, 0.75}, {12, "Orange", 1.0, 0.5, 0.0},
        {13, "Brown", 0.55, 0.27, 0.07},      {14, "Dark Red", 0.5, 0.0, 0.0},
        {15, "Dark Green", 0.0, 0.5, 0.0},    {16, "Navy", 0.0, 0.0, 0.5},
        {17, "Olive", 0.5, 0.5, 0.0},         {18, "Teal", 0.0, 0.5, 0.5},
        {19, "Purple", 0.5, 0.0, 0.5},        {20, "Pink", 1.0, 0.75, 0.8},
        {21, "Sky Blue", 0.53, 0.81, 0.92},   {22, "Lime", 0.75, 1.0, 0.0},
        {23, "Gold", 1.0, 0.84, 0.0},         {24, "Steel Blue", 0.27, 0.51, 0.71},
    };
    return colours;
}

std::vector<unsigned> global_selectable_mask()
{
    const LAYER_mask_t& mask = qmodel::model().layers.global_selectable;
    return std::vector<unsigned>(mask, mask + LAYER_MASK_WORDS);
}

// Replaces the whole mask: missing words become 0 and surplus ones are ignored. Passing {5} sets
// the first word to 5 and clears all the others.
void set_global_selectable_mask(const std::vector<unsigned>& words)
{
    LAYER_mask_t& mask = qmodel::model().layers.global_selectable;
    for (int i = 0; i < LAYER_MASK_WORDS; ++i)
        mask[i] = i < static_cast<int>(words.size()) ? words[i] : 0u;
}

// A layer that is not in the set, such as 0 or 257, simply answers false; there is no range error
// here.
bool selectable_in_work_view(int layer) { return qmodel::model().layers.selectable_in_work_view.count(layer) != 0; }

} // namespace qsim
