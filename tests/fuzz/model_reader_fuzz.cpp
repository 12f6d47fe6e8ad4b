/* libFuzzer target: feeds arbitrary bytes to the model parser of the stand-in reader.
 * Besides not crashing, leaking or raising, a model the parser accepts must be one the
 * builder can trust: every index in range, every reference resolved, no sub-assembly
 * containing itself; and the parser's fast reader must read any JSON as the library
 * does.  A broken promise traps, so the fuzzer keeps the input. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include "model_file.h"

namespace {

void require(bool promise)
{
    if (!promise)
        __builtin_trap();
}

bool in_range(int index, size_t count) { return index >= 0 && static_cast<size_t>(index) < count; }

void check_body(const bvproe_model::Body& body)
{
    for (const auto& edge : body.edges)
        require(in_range(edge.first, body.vertices.size()) && in_range(edge.second, body.vertices.size()));
    for (const auto& loop : body.faces) {
        require(!loop.empty());
        for (int vertex : loop)
            require(in_range(vertex, body.vertices.size()));
    }
    for (const auto& entry : body.face_attributes)
        require(in_range(entry.index, body.faces.size()));
    for (const auto& entry : body.edge_attributes)
        require(in_range(entry.index, body.edges.size()));
}

void check_model(const bvproe_model::Model& model)
{
    for (const auto& part : model.parts)
        for (const auto& body : part.second.bodies)
            check_body(body);
    for (double fraction : model.progress)
        require(fraction >= 0.0 && fraction <= 1.0);
    for (const auto& assembly : model.assemblies) {
        require(!model.parts.count(assembly.first));
        for (const auto& instance : assembly.second.instances) {
            auto part = model.parts.find(instance.ref);
            require(part != model.parts.end() ? part->second.bodies.size() == 1 : model.assemblies.count(instance.ref) == 1);
            if (instance.placing != bvproe_model::Placing::in_place)
                require(bvproe_model::instance_matrix(model, instance).m[3][3] != 0.0);
        }
    }
    /* No assembly reaches itself: a depth-first walk that never meets an assembly still on its path. */
    std::map<std::string, int> state; /* 1: on the path, 2: done */
    std::function<void(const std::string&)> walk = [&](const std::string& id) {
        state[id] = 1;
        for (const auto& instance : model.assemblies.at(id).instances)
            if (model.assemblies.count(instance.ref)) {
                require(state[instance.ref] != 1);
                if (state[instance.ref] == 0)
                    walk(instance.ref);
            }
        state[id] = 2;
    };
    for (const auto& assembly : model.assemblies)
        if (state[assembly.first] == 0)
            walk(assembly.first);
    std::set<std::string> listed;
    for (const std::string& id : model.top) {
        require(model.parts.count(id) || model.assemblies.count(id));
        require(listed.insert(id).second);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    /* The parser's own reader, shorter ways and all, reads what the JSON library reads. */
    std::string fast = bvproe_model::describe_document(text, true);
    require(fast == "left to the JSON library" || fast == bvproe_model::describe_document(text, false));
    bvproe_model::Model model;
    bvproe_model::Problem problem;
    if (bvproe_model::parse_model(text, model, problem))
        check_model(model);
    else
        require(!problem.place.empty() && !problem.what.empty());
    return 0;
}
