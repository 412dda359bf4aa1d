#pragma once

// The magnetometer log reader: records, the parser and the export loader.
#include "readers/mag_csv/export.hpp"
#include "readers/mag_csv/parser.hpp"
#include "readers/mag_csv/records.hpp"
