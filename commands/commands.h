// The command layer: the shared command state, the task runtime, the frame of every
// command, the dispatcher, the shared helpers and the records sent to the page.
#pragma once

#include "commands/ctx.h"
#include "commands/dispatcher.h"
#include "commands/frame.h"
#include "commands/helpers.h"
#include "commands/records.h"
#include "commands/runtime.h"
#include "commands/slot.h"
