/* The reader's STEP module as the rest of the reader sees it: recognising a STEP file by
 * its content, and reading one (with the sibling files it refers to) into kernel
 * entities: assemblies, instances, transforms and bodies, with names, colours and layers
 * as the kernel attributes the library reads.  What becomes what: docs/step-reading.md. */
#ifndef BVPROE_STEP_STEP_READER_H
#define BVPROE_STEP_STEP_READER_H

#include <string>
#include <vector>

#include "platform_export.h"

namespace stepread {

/* Whether a file that opens with these bytes is a STEP file ("ISO-10303-21;" after
 * optional white space, byte order mark and comments), whatever its extension. */
BVPROE_EXPORT bool looks_like_step(const std::string& first_bytes);

/* Reads the file (native path) and builds kernel entities into the current kernel
 * partition: top-level entities (assemblies or bodies) in *top.  attributes: attach
 * names/colours/layers.  On failure returns false with *error naming the file, the
 * record and the problem, and leaves no entity behind. */
BVPROE_EXPORT bool read_into_kernel(const std::string& native_path, bool attributes, std::vector<int>* top,
                                    std::string* error);

/* Same from memory (fuzzing; sibling files not available). */
BVPROE_EXPORT bool read_into_kernel_from_memory(const std::string& bytes, bool attributes, std::vector<int>* top,
                                                std::string* error);

} // namespace stepread

#endif
