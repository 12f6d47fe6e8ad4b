/* The stand-in reader's model files (docs/model-format.md): what a model holds once it
 * has been parsed and checked, the parser, and the builder that turns a checked model
 * into kernel entities.  Private to the reader and its fuzz target.
 *
 * The parser checks the whole file before anything is built, so a malformed model
 * never leaves a half-built entity in the kernel. */
#ifndef BVPROE_READER_MODEL_FILE_H
#define BVPROE_READER_MODEL_FILE_H

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include "platform_export.h"

namespace bvproe_model {

/* Where an attribute was written among its owner's members: name, colour, layer, or
 * (0 and up) its index in the owner's attributes list.  Its place is spelt out only
 * for a message (attribute_place), as every instance of a large assembly has one. */
enum : int { attribute_in_name = -1, attribute_in_colour = -2, attribute_in_layer = -3 };

/* One kernel attribute: a definition name and its one field (BM_ATTRIB_field_*). */
struct Attribute {
    int slot = attribute_in_name;
    int field_type = 0;
    std::string definition;
    std::vector<int> ints;
    std::vector<double> doubles;
    std::string text;
};

/* An owner's attributes: these entries of its model's attribute list, which holds every
 * owner's, so that an instance's few attributes need no list of their own. */
struct AttributeRange {
    size_t first = 0;
    size_t count = 0;
};

/* Attributes for the face or edge with this index in its body's list. */
struct TopologyAttributes {
    std::string place;
    int index = 0;
    AttributeRange attributes;
};

/* A body with its topology in metres; a box has been expanded to vertices, edges and faces. */
struct Body {
    std::string place;
    int body_type = 0;
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::pair<int, int>> edges;
    std::vector<std::vector<int>> faces;                   /* outer loops */
    std::vector<std::vector<std::vector<int>>> face_holes; /* inner loops, one list per face */
    AttributeRange attributes;
    std::vector<TopologyAttributes> face_attributes;
    std::vector<TopologyAttributes> edge_attributes;
    bool nonmanifold = false;
};

/* number is a part's or an assembly's place among the model's parts or assemblies in
 * the order of their ids, which instances refer to once their ref is resolved. */
struct Part {
    std::vector<Body> bodies;
    size_t number = 0;
};

/* A transform, [row][column], translation in metres. */
struct Matrix {
    double m[4][4];
};

/* How an instance is placed: where it is written, a shift alone, or any matrix. */
enum class Placing : unsigned char { in_place, shift, matrix };

/* An instance's place is spelt out only for a message (instance_place).  Nearly every
 * instance of a large assembly is only shifted, so its transform is those three numbers
 * rather than a whole matrix; any other is the model's matrices[matrix]. */
struct Instance {
    std::string ref; /* a part of one body or an assembly */
    AttributeRange attributes;
    /* What ref names, found once when the model is checked. */
    size_t ref_number = 0;
    bool ref_is_assembly = false;
    Placing placing = Placing::in_place;
    unsigned matrix = 0;
    std::array<double, 3> shift{}; /* in metres */
};

struct Assembly {
    std::vector<Instance> instances;
    size_t number = 0;
};

struct Model {
    int result = 0;
    std::vector<double> progress{0.0, 0.5, 1.0};
    std::vector<std::string> log;
    std::map<std::string, Part> parts;
    std::map<std::string, Assembly> assemblies;
    std::vector<std::string> top;
    std::vector<Attribute> attributes; /* of every body, face, edge and instance */
    std::vector<Matrix> matrices;      /* of instances placed by any matrix */
};

/* The matrix of an instance that has a transform (placing is not in_place). */
Matrix instance_matrix(const Model& model, const Instance& instance);

/* What is wrong and where: place is a JSON path such as parts.bracket.bodies[0].edges[3],
 * or "line 3, column 7" for text that is not JSON. */
struct Problem {
    std::string place;
    std::string what;
};

/* The place of an attribute given its owner's (a body's, a face's or edge's entry's, an instance's). */
std::string attribute_place(const std::string& owner_place, const Attribute& attribute);
/* The place of the instance with this index in the assembly with this id. */
std::string instance_place(const std::string& assembly_id, size_t index);

/* Parses and checks the text of a model file.  True with model filled; false with the
 * first problem found.  Raises nothing for any input text. */
bool parse_model(const std::string& text, Model& model, Problem& problem);

/* For the reader's tests: the JSON document of the text as the parser's own fast reader
 * (fast) or the JSON library reads it, written out with every value's kind, or
 * "left to the JSON library" when the fast reader does not read it, or the problem
 * found in text that is not JSON. */
BVPROE_EXPORT std::string describe_document(const std::string& text, bool fast);

struct BuildOptions {
    bool transfer_attributes = false;
    bool export_nonmanifold_faces = false;
};

/* Builds a checked model in the kernel's current partition: parts and assemblies once
 * each, however many instances name them.  top receives the top-level entities in
 * order (a part at the top gives its bodies).  False with problem when the kernel
 * refuses something; what was built up to then stays in the partition, which the
 * caller deletes.  The bodies' edges and faces are handed on to the kernel, so they
 * are left empty in model. */
bool build_model(Model& model, const BuildOptions& options, std::vector<int>& top, Problem& problem);

} // namespace bvproe_model

#endif
