/* The rules that the console and the report apply to what they show, each in one place:
 * the host's own asked of the stand-in host (how many characters a name keeps, its layer
 * range), the library's where only the library decides (which target saves nothing,
 * which host layer a model layer goes to). */
#ifndef VELMOR_HOST_RULES_H
#define VELMOR_HOST_RULES_H

#include <cstddef>
#include <string>

/* Characters a host object name keeps; longer names are shortened to it. */
size_t host_name_limit();

/* The host layer a body's model layer goes to in layer mode original: 0 to the host's
 * first layer, past the last ordinary layer to the host's last. */
int host_layer_for(int model_layer);
/* Whether the host holds such a layer. */
bool is_host_layer(int layer);

/* Whether a host part file name tells the library to save nothing ("DO_NOT_SAVE" after
 * the last backslash, exactly). */
bool is_unsaved_target(const std::string& target);

#endif
