/* What the model holds that did not arrive in the host or was not saved, after an import
 * that succeeded, in plain words: instances not made, bodies that got no host body, names,
 * colours and layers not set on the bodies that did, component parts and the top part not
 * written, an error the library caught and went on after.  Taken from the pairing of the model with the host (import_alignment.h), so the
 * console, the exit status and the report say the same. */
#ifndef VELMOR_HOST_IMPORT_LOSSES_H
#define VELMOR_HOST_IMPORT_LOSSES_H

#include <string>
#include <vector>
#include "import_alignment.h"

/* One line per loss; empty when everything arrived (or the import failed). */
std::vector<std::string> import_losses(const ImportObservation& seen, const ImportAlignment& alignment);

#endif
