/* Reading a model file again for the report: attributes, body types and instances, in
 * the reader's order (docs/model-format.md).  Lenient: members the report does not use
 * are not checked, and anything it cannot read turns the whole source unreadable. */
#include "source_model.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace {

using nlohmann::json;

// Definitions are matched by their exact text in attributes_of, and each supplies one field: name,
// colour or layer.
const char* const name_definition = "KRD/TYSA_NAME";
const char* const colour_definition = "KRD/TYSA_COLOUR";
const char* const layer_definition = "ATTRIB_XBEVLAR_LAYER";

// Ends the whole reading: read_source_model catches the exception and keeps its text as the
// model's problem. The place tells the user where to look, as in "parts.a.bodies[0].type: not a
// body type".
[[noreturn]] void unreadable(const std::string& place, const std::string& what)
{
    throw std::runtime_error(place + ": " + what);
}

double number_at(const json& value, const std::string& place)
{
    if (!value.is_number())
        unreadable(place, "not a number");
    return value.get<double>();
}

std::vector<double> numbers_at(const json& value, const std::string& place)
{
    if (!value.is_array())
        unreadable(place, "not an array of numbers");
    std::vector<double> numbers;
    for (size_t i = 0; i < value.size(); ++i)
        numbers.push_back(number_at(value[i], place + "[" + std::to_string(i) + "]"));
    return numbers;
}

int integer_at(const json& value, const std::string& place)
{
    // A number written as 3.0 is refused too, since the JSON library holds it as a floating-point
    // value.
    if (!value.is_number_integer())
        unreadable(place, "not an integer");
    return value.get<int>();
}

/* The reader attaches name, colour and layer first and "attributes" after them; the
 * import reads the first attribute of each definition. */
SourceAttributes attributes_of(const json& object, const std::string& place)
{
    // The has_ flags do the work of "first one wins": once a direct member has set one, a matching
    // entry in "attributes" is passed over.
    SourceAttributes found;
    if (object.contains("name")) {
        if (!object["name"].is_string())
            unreadable(place + ".name", "not a string");
        found.has_name = true;
        found.name = object["name"].get<std::string>();
    }
    if (object.contains("colour")) {
        found.has_colour = true;
        found.colour = numbers_at(object["colour"], place + ".colour");
    }
    if (object.contains("layer")) {
        found.has_layer = true;
        found.layer = integer_at(object["layer"], place + ".layer");
    }
    const json extra = object.value("attributes", json::array());
    for (size_t i = 0; i < extra.size(); ++i) {
        const json& attribute = extra[i];
        std::string attribute_place = place + ".attributes[" + std::to_string(i) + "]";
        std::string definition = attribute.value("definition", "");
        if (definition == name_definition && !found.has_name && attribute.contains("text")) {
            found.has_name = true;
            // A text that is not a string still counts as the name, an empty one, and so blocks
            // later name attributes.
            found.name = attribute["text"].is_string() ? attribute["text"].get<std::string>() : "";
        } else if (definition == colour_definition && !found.has_colour && attribute.contains("doubles")) {
            found.has_colour = true;
            found.colour = numbers_at(attribute["doubles"], attribute_place + ".doubles");
        } else if (definition == layer_definition && !found.has_layer && attribute.contains("ints")) {
            // The values are read as doubles and the first is cut to an integer, so 7.9 gives
            // layer 7.
            std::vector<double> ints = numbers_at(attribute["ints"], attribute_place + ".ints");
            // An empty list leaves the layer unset and the search open: after [] a later [4, 9]
            // still gives layer 4.
            if (!ints.empty()) {
                found.has_layer = true;
                found.layer = static_cast<int>(ints[0]);
            }
        }
    }
    return found;
}

int body_type_of(const json& body, const std::string& place)
{
    // A body without a type is taken as solid, the same code as the first keyword below.
    if (!body.contains("type"))
        return 5601;
    const json& type = body["type"];
    // An integer is passed on as it is, without a check that it is one of the five codes below.
    if (type.is_number_integer())
        return type.get<int>();
    static const std::pair<const char*, int> keywords[] = {
        {"solid", 5601}, {"sheet", 5602}, {"wire", 5603}, {"acorn", 5604}, {"general", 5605}};
    if (type.is_string())
        for (const auto& keyword : keywords)
            if (type.get<std::string>() == keyword.first)
                return keyword.second;
    // Reached by unknown words and by values that are neither integer nor string. unreadable does
    // not return, so the function needs no value here.
    unreadable(place + ".type", "not a body type");
}

void read_topology_attributes(const json& body, const char* list_key, const char* index_key,
                              const std::string& place, std::map<int, SourceAttributes>* out)
{
    const json list = body.value(list_key, json::array());
    for (size_t i = 0; i < list.size(); ++i) {
        std::string entry_place = place + "." + list_key + "[" + std::to_string(i) + "]";
        // A missing index arrives as null and is refused by integer_at, so an entry that names no
        // face or edge makes the source unreadable.
        int index = integer_at(list[i].value(index_key, json()), entry_place + "." + index_key);
        /* A second entry for one face or edge adds attributes after the first entry's. */
        SourceAttributes later = attributes_of(list[i], entry_place);
        auto existing = out->find(index);
        if (existing == out->end()) {
            // The first entry for an index is stored whole; only later ones go through the merge
            // below.
            out->emplace(index, later);
            continue;
        }
        // The merge fills gaps and overwrites nothing. If the first entry for face 2 has name A
        // and the second has name B and layer 3, the face ends with name A and layer 3.
        SourceAttributes& first = existing->second;
        if (!first.has_name && later.has_name) {
            first.has_name = true;
            first.name = later.name;
        }
        if (!first.has_colour && later.has_colour) {
            first.has_colour = true;
            first.colour = later.colour;
        }
        if (!first.has_layer && later.has_layer) {
            first.has_layer = true;
            first.layer = later.layer;
        }
    }
}

SourceBody body_of(const json& value, const std::string& place)
{
    if (!value.is_object())
        unreadable(place, "not an object");
    SourceBody body;
    // The place is kept in the body as well as used for error texts.
    body.place = place;
    body.body_type = body_type_of(value, place);
    body.nonmanifold = value.value("nonmanifold", false);
    body.attributes = attributes_of(value, place);
    read_topology_attributes(value, "face_attributes", "face", place, &body.faces);
    read_topology_attributes(value, "edge_attributes", "edge", place, &body.edges);
    return body;
}

void rotation_about_z(double degrees, double* cosine, double* sine)
{
    // fmod keeps the sign of its input, so the step below is needed to bring negative angles into
    // range: -90 stays -90 here and becomes 270.
    double turn = std::fmod(degrees, 360.0);
    if (turn < 0)
        turn += 360.0;
    static const double quarter_cosines[] = {1.0, 0.0, -1.0, 0.0};
    // Quarter turns get exact values, because the cosine of 90 degrees computed from radians is a
    // tiny number and not 0. The sine is the cosine one quarter earlier: for 270, quarter is 3,
    // the cosine is entry 3 = 0.0 and the sine is entry (3 + 3) % 4 = 2, which is -1.0.
    if (turn == 0.0 || turn == 90.0 || turn == 180.0 || turn == 270.0) {
        int quarter = static_cast<int>(turn / 90.0);
        *cosine = quarter_cosines[quarter];
        *sine = quarter_cosines[(quarter + 3) % 4];
        return;
    }
    double radians = turn * std::acos(-1.0) / 180.0;
    *cosine = std::cos(radians);
    *sine = std::sin(radians);
}

void read_transform(const json& value, const std::string& place, double metres_per_unit, double matrix[16])
{
    // Positions 0, 5, 10 and 15 are the diagonal, so the matrix starts as the identity. The object
    // form below relies on this for the entries it does not set.
    for (int i = 0; i < 16; ++i)
        matrix[i] = i % 5 == 0 ? 1.0 : 0.0;
    // An absent transform arrives as null and means the identity.
    if (value.is_null())
        return;
    if (value.is_array()) {
        std::vector<double> numbers = numbers_at(value, place);
        if (numbers.size() != 16)
            unreadable(place, "not 16 numbers");
        for (int i = 0; i < 16; ++i)
            matrix[i] = numbers[static_cast<size_t>(i)];
    } else if (value.is_object()) {
        double cosine = 1.0, sine = 0.0;
        if (value.contains("rotate_z_deg"))
            rotation_about_z(number_at(value["rotate_z_deg"], place + ".rotate_z_deg"), &cosine, &sine);
        // The rotation fills the upper left block and the translation the last column, so a point
        // is turned first and shifted afterwards; the shift itself is not turned.
        matrix[0] = cosine;
        matrix[1] = -sine;
        matrix[4] = sine;
        matrix[5] = cosine;
        if (value.contains("translate")) {
            std::vector<double> shift = numbers_at(value["translate"], place + ".translate");
            if (shift.size() != 3)
                unreadable(place + ".translate", "not three numbers");
            for (int row = 0; row < 3; ++row)
                matrix[row * 4 + 3] = shift[static_cast<size_t>(row)];
        }
    } else {
        unreadable(place, "not a transform");
    }
    // Both forms meet here, and only the translation carries a length: a shift of 2 in an inch
    // model becomes 0.0508. The rotation entries must stay unscaled.
    for (int row = 0; row < 3; ++row)
        matrix[row * 4 + 3] *= metres_per_unit;
}

void read_document(const json& root, SourceModel* model)
{
    if (!root.is_object() || root.value("format", "") != "velmor-model")
        unreadable("format", "not a velmor-model document");
    model->units = root.value("units", "m");
    // Units other than "mm" and "in" leave lengths as they are, that is, as metres.
    double metres_per_unit = model->units == "mm" ? 0.001 : model->units == "in" ? 0.0254 : 1.0;
    const json parts = root.value("parts", json::object());
    const json assemblies = root.value("assemblies", json::object());
    // The library's default object type is sorted by key, so parts and assemblies are visited in
    // key order, not in the order of the file.
    for (const auto& part : parts.items()) {
        std::string place = "parts." + part.key();
        const json bodies = part.value().value("bodies", json::array());
        // Indexing creates the entry even when the list is empty, so a part without bodies is
        // still known to the model.
        std::vector<SourceBody>& into = model->parts[part.key()];
        for (size_t i = 0; i < bodies.size(); ++i)
            into.push_back(body_of(bodies[i], place + ".bodies[" + std::to_string(i) + "]"));
    }
    for (const auto& assembly : assemblies.items()) {
        std::string place = "assemblies." + assembly.key();
        const json instances = assembly.value().value("instances", json::array());
        // Created even without instances, which matters because the report tells assemblies from
        // parts by looking the id up in this map.
        std::vector<SourceInstance>& into = model->assemblies[assembly.key()];
        for (size_t i = 0; i < instances.size(); ++i) {
            SourceInstance instance;
            instance.place = place + ".instances[" + std::to_string(i) + "]";
            instance.ref = instances[i].value("ref", "");
            instance.attributes = attributes_of(instances[i], instance.place);
            read_transform(instances[i].value("transform", json()), instance.place + ".transform", metres_per_unit,
                           instance.matrix);
            into.push_back(instance);
        }
    }
    const json top = root.value("top", json::array());
    // Entries that are not strings are skipped without an error, unlike most wrong types above.
    for (const json& id : top)
        if (id.is_string())
            model->top.push_back(id.get<std::string>());
}

} // namespace

SourceModel read_source_model(const std::string& native_path)
{
    SourceModel model;
    std::ifstream in(native_path, std::ios::binary);
    if (!in) {
        // Failure is reported through problem, not by an exception, so a caller has to look at it
        // before using the rest.
        model.problem = "the file cannot be opened";
        return model;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    // A STEP file is known by its first 13 characters, which must open the file exactly. Only the
    // kind is set; its parts and assemblies stay empty.
    if (content.compare(0, 13, "ISO-10303-21;") == 0) {
        model.kind = SourceModel::step;
        return model;
    }
    try {
        // The model is filled in place, so kind is set only after the whole document has been
        // read.
        read_document(json::parse(content), &model);
        model.kind = SourceModel::model;
    } catch (const std::exception& failure) {
        // A failure midway leaves some parts already stored. The model is replaced by a fresh one
        // first, and the problem is set after that, or it would be lost with the rest.
        model = SourceModel();
        model.problem = failure.what();
    }
    return model;
}

bool source_body_is_read(const SourceBody& body, bool export_nonmanifold_faces)
{
    // A body marked nonmanifold counts as read only when the option is on; all others count
    // whatever the option says.
    return !body.nonmanifold || export_nonmanifold_faces;
}
