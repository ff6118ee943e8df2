/*
 * Gives the light/dark preference interface its out-of-line destructor.
 */
#include "platform/color_scheme.h"

ColorScheme::~ColorScheme() = default;
