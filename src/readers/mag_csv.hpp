#pragma once

// The magnetometer log reader: records, the parser and the export loader.
#include "mag/mag_csv/export.hpp"
#include "mag/mag_csv/parser.hpp"
#include "mag/mag_csv/records.hpp"
