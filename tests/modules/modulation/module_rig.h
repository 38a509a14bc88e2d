#pragma once
// The class-module rig of the class-module tests, under the name these tests use.

#include "tests/support/class_module_rig.h"

using class_module_test::TreeDeleter;
template <typename Module>
using ModuleRig = class_module_test::Rig<Module>;
