// The sample command files of examples/, as fixture builder input.
#pragma once

#include "fixture.h"

namespace fx {

// Every command kind, record delimiters on both sides and delimited fields.
cmdfile orders();

// A tape input of fixed records, no delimiters anywhere.
cmdfile fixed();

}  // namespace fx
