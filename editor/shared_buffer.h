#pragma once
// The editor's views share their values with the graph modules through SharedBuffer, which lives
// with the engine so that both sides include one definition.

#include "engine/shared_buffer.h"
