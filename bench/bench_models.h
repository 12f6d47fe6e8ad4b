/* Model files for the import benchmarks, in the stand-in reader's JSON model format
 * (docs/model-format.md): parts of many many-faced bodies and assemblies of many
 * components and instances, flat or built from shared sub-assemblies.  Each model is
 * written once per process into a temporary folder and reused by every run. */
#ifndef BENCH_MODELS_H
#define BENCH_MODELS_H

#include <functional>
#include <string>

/* One part of n_bodies solid prisms of n_faces faces each (two caps and n_faces - 2
 * sides; n_faces >= 5), each body named, coloured and layered, one face coloured and
 * one named, as a ProE reader leaves them. */
std::string part_model_json(int n_bodies, int n_faces);

/* An assembly of n_components distinct components and n_instances instances (every
 * instance of the model, at all levels; the host gets one instance for each).
 * flat: one top-level assembly instancing n_components one-box parts round-robin.
 * shared_tenth: a tenth of the components are sub-assemblies, each holding its own
 * slice of the one-box parts once; the top-level assembly instances the sub-assemblies
 * round-robin with the rest of the instances, so each is shared by many instances.
 * shared_one: the same with one sub-assembly holding every part.
 * same_names gives every part instance the one name "bolt.prt.1" (the numbering of
 * taken component names then has to count up).  Needs n_instances >= n_components. */
enum class AssemblyLayout { flat = 0, shared_tenth = 1, shared_one = 2 };
struct AssemblyShape {
    int n_components;
    int n_instances;
    AssemblyLayout layout;
    bool same_names;
};
std::string assembly_model_json(const AssemblyShape& shape);

/* The host path of the model file kept under key, written from make() on first use. */
std::string bench_model_file(const std::string& key, const std::string& extension,
                             const std::function<std::string()>& make);

#endif
