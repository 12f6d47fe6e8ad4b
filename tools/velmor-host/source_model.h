/* The import's source as the report sees it: the model file read once more, for the
 * names, colours and layers that the reader attaches, the body types and the assembly
 * instances.  The reader's own check stays the judge of whether a model is valid; this
 * reading is lenient and only says, at worst, that it could not make sense of the file. */
#ifndef VELMOR_HOST_SOURCE_MODEL_H
#define VELMOR_HOST_SOURCE_MODEL_H

#include <map>
#include <string>
#include <vector>

/* The first value of each attribute definition that the import reads from an entity,
 * as the reader attaches them: the name/colour/layer members first, then "attributes". */
struct SourceAttributes {
    bool has_name = false;
    std::string name;
    bool has_colour = false;
    std::vector<double> colour; /* as written: the import takes exactly three numbers */
    bool has_layer = false;
    int layer = 0;
};

struct SourceBody {
    std::string place; /* parts.<id>.bodies[<i>] */
    int body_type = 5601;
    bool nonmanifold = false;
    SourceAttributes attributes;
    std::map<int, SourceAttributes> faces; /* by face index */
    std::map<int, SourceAttributes> edges; /* by edge index */
};

struct SourceInstance {
    std::string place; /* assemblies.<id>.instances[<i>] */
    std::string ref;
    SourceAttributes attributes;
    double matrix[16]; /* rows of 4, translation in metres */
};

struct SourceModel {
    enum Kind { model, step, unreadable } kind = unreadable;
    std::string problem; /* why it is unreadable */
    std::string units = "m";
    std::map<std::string, std::vector<SourceBody>> parts;
    std::map<std::string, std::vector<SourceInstance>> assemblies;
    std::vector<std::string> top;
};

/* Reads the model file at native_path (never raises). */
SourceModel read_source_model(const std::string& native_path);

/* Whether the reader builds the body: a non-manifold one only with the option on. */
bool source_body_is_read(const SourceBody& body, bool export_nonmanifold_faces);

#endif
