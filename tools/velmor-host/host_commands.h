/* The host program's commands. */
#ifndef VELMOR_HOST_COMMANDS_H
#define VELMOR_HOST_COMMANDS_H

#include "host_options.h"

int run_import(const HostOptions& options);
int run_list(const HostOptions& options);
int run_show(const HostOptions& options);

#endif
