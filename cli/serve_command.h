#pragma once

// `serve`: the HTTP endpoints for Prometheus, until SIGTERM or SIGINT.

#include "command_line.h"

int serveCommand(const CliOptions &options);
