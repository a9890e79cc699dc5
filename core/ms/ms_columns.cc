// The columns of the Measurement Set tables (format version 2.0): the one
// source of the schema texts (ms_schema.h gives the notation). Within each
// list the order is the column order of the table.
#include "ms/ms_schema.h"

namespace orvala {
namespace {

using C = MsColumnSpec;

// Units and measures that recur.
constexpr std::string_view kM3 = "m,m,m";
// Two angle units, used by the direction columns with a "(2)" type.
constexpr std::string_view kRad2 = "rad,rad";
// Measure texts have the form "kind/reference". These four constants are shared, so changing one
// changes every column that uses it.
constexpr std::string_view kEpoch = "epoch/UTC";
// The direction measure, used with kRad2 on every direction column in these lists.
constexpr std::string_view kDir = "direction/J2000";
// The position measure, used with kM3 on the antenna, feed and source position columns.
constexpr std::string_view kPos = "position/ITRF";

// ---- main table ----

constexpr C kMainRequired[] = {
    {"UVW", "double[3]", kM3, "uvw/ITRF", "Vector with uvw coordinates (in meters)"},
    {"FLAG", "boolean(2)", "", "", "The data flags, array of bools with same shape as data"},
    {"FLAG_CATEGORY", "boolean(3)", "", "", "The flags by category: one flag array per category named by the CATEGORY keyword"},
    {"WEIGHT", "float(1)", "", "", "Weight of each correlation, one value per polarization product"},
    {"SIGMA", "float(1)", "", "", "Estimated rms noise of each correlation for a single channel"},
    {"ANTENNA1", "int", "", "", "Index of the first antenna of the baseline in the ANTENNA table"},
    {"ANTENNA2", "int", "", "", "Index of the second antenna of the baseline in the ANTENNA table"},
    {"ARRAY_ID", "int", "", "", "Identifier of the subarray the row belongs to"},
    {"DATA_DESC_ID", "int", "", "", "Index of the data description (window and polarization) in DATA_DESCRIPTION"},
    {"EXPOSURE", "double", "s", "", "Effective integration time of the row"},
    {"FEED1", "int", "", "", "Feed number on the first antenna"},
    {"FEED2", "int", "", "", "Feed number on the second antenna"},
    {"FIELD_ID", "int", "", "", "Index of the observed field in the FIELD table"},
    {"FLAG_ROW", "boolean", "", "", "Flag set when the whole row is bad"},
    {"INTERVAL", "double", "s", "", "Sampling interval of the row"},
    {"OBSERVATION_ID", "int", "", "", "Index of the observation in the OBSERVATION table"},
    {"PROCESSOR_ID", "int", "", "", "Index of the correlator or processor in the PROCESSOR table"},
    {"SCAN_NUMBER", "int", "", "", "Sequential number of the scan"},
    {"STATE_ID", "int", "", "", "Index of the observing state in the STATE table"},
    {"TIME", "double", "s", kEpoch, "Mid-point of the sampling interval"},
    {"TIME_CENTROID", "double", "s", kEpoch, "Time centroid of the data that went into the row"},
};

// Eighteen columns, all in alphabetical order except CORRECTED_WEIGHT_SPECTRUM, which is last.
// Since list order is column order, moving an entry changes where the column sits. UVW2 repeats
// the unit and measure of UVW, and every array column here uses "(any)".
constexpr C kMainFurther[] = {
    {"ANTENNA3", "int", "", "", "Index of the third antenna of a triple product"},
    {"BASELINE_REF", "boolean", "", "", "True when the baseline is the reference of its triple product"},
    {"CORRECTED_DATA", "complex(any)", "", "", "The calibrated visibilities"},
    {"DATA", "complex(any)", "", "", "The observed visibilities"},
    {"FEED3", "int", "", "", "Feed number on the third antenna of a triple product"},
    {"FLOAT_DATA", "float(any)", "", "", "Real-valued data, such as single-dish spectra"},
    {"IMAGING_WEIGHT", "float(any)", "", "", "Weight of each channel as used in imaging"},
    {"LAG_DATA", "complex(any)", "", "", "The correlation lags"},
    {"MODEL_DATA", "complex(any)", "", "", "The visibilities predicted by a source model"},
    {"PHASE_ID", "int", "", "", "Index of the phase-switching state"},
    {"PULSAR_BIN", "int", "", "", "Pulsar phase bin of the data"},
    {"PULSAR_GATE_ID", "int", "", "", "Index of the pulsar gate"},
    {"SIGMA_SPECTRUM", "float(any)", "", "", "Estimated rms noise of each channel and correlation"},
    {"TIME_EXTRA_PREC", "double", "s", "", "Extra time precision beyond that of TIME"},
    {"UVW2", "double(any)", kM3, "uvw/ITRF", "The uvw coordinates of the second baseline of a triple product"},
    {"VIDEO_POINT", "complex(any)", "", "", "The zero-lag value of each correlation"},
    {"WEIGHT_SPECTRUM", "float(any)", "", "", "Weight of each channel and correlation"},
    {"CORRECTED_WEIGHT_SPECTRUM", "float(any)", "", "", "Weight of each channel and correlation of the calibrated data"},
};

// ---- subtables ----

constexpr C kAntennaRequired[] = {
    {"OFFSET", "double[3]", kM3, kPos, "Axis offset of the mount to the antenna reference point"},
    {"POSITION", "double[3]", kM3, kPos, "Antenna position on earth"},
    {"TYPE", "string", "", "", "Antenna type, e.g. GROUND-BASED or SPACE-BASED"},
    {"DISH_DIAMETER", "double", "m", "", "Physical diameter of the dish"},
    {"FLAG_ROW", "boolean", "", "", "Flag set when the row is bad"},
    {"MOUNT", "string", "", "", "Mount type, e.g. alt-az or equatorial"},
    {"NAME", "string", "", "", "Antenna name"},
    {"STATION", "string", "", "", "Name of the station the antenna stands on"},
};

// Three columns. MEAN_ORBIT is the only array, and it has no unit or measure.
constexpr C kAntennaFurther[] = {
    {"MEAN_ORBIT", "double(any)", "", "", "Mean orbital elements of a space-based antenna"},
    {"ORBIT_ID", "int", "", "", "Index into an orbit table"},
    {"PHASED_ARRAY_ID", "int", "", "", "Index into a phased-array table"},
};

// Three scalar int and boolean columns, none with a unit or measure.
constexpr C kDataDescriptionRequired[] = {
    {"FLAG_ROW", "boolean", "", "", "Flag set when the row is bad"},
    {"POLARIZATION_ID", "int", "", "", "Index of the row in the POLARIZATION table"},
    {"SPECTRAL_WINDOW_ID", "int", "", "", "Index of the row in the SPECTRAL_WINDOW table"},
};

// A single column.
constexpr C kDataDescriptionFurther[] = {
    {"LAG_ID", "int", "", "", "Index of the row in a lag table"},
};

// Four scalar columns, and no further list in kTables. VELDEF is the only one with a unit ("m/s")
// and a measure ("doppler/RADIO").
constexpr C kDopplerRequired[] = {
    {"DOPPLER_ID", "int", "", "", "Identifier of the Doppler tracking entry"},
    {"SOURCE_ID", "int", "", "", "Index of the source in the SOURCE table"},
    {"TRANSITION_ID", "int", "", "", "Index of the transition in the source's transition list"},
    {"VELDEF", "double", "m/s", "doppler/RADIO", "Velocity definition of the Doppler shift"},
};

// Twelve columns: the five array columns come first, then the scalars. POSITION uses the position
// measure, and BEAM_OFFSET uses the direction unit and measure.
constexpr C kFeedRequired[] = {
    {"POSITION", "double[3]", kM3, kPos, "Position of the feed relative to the feed reference position"},
    {"BEAM_OFFSET", "double(2)", kRad2, kDir, "Beam position offset of each receptor on the sky"},
    {"POLARIZATION_TYPE", "string(1)", "", "", "Polarization type of each receptor, e.g. R, L, X or Y"},
    {"POL_RESPONSE", "complex(2)", "", "", "Polarization response matrix of the receptors"},
    {"RECEPTOR_ANGLE", "double(1)", "rad", "", "Position angle of each receptor"},
    {"ANTENNA_ID", "int", "", "", "Index of the antenna in the ANTENNA table"},
    {"BEAM_ID", "int", "", "", "Index into a beam model table"},
    {"FEED_ID", "int", "", "", "Identifier of the feed"},
    {"INTERVAL", "double", "s", "", "Time interval during which the row is valid"},
    {"NUM_RECEPTORS", "int", "", "", "Number of receptors of the feed"},
    {"SPECTRAL_WINDOW_ID", "int", "", "", "Index of the spectral window, -1 for all windows"},
    {"TIME", "double", "s", kEpoch, "Mid-point of the time interval for which the row is valid"},
};

// Two scalar columns; only FOCUS_LENGTH has a unit.
constexpr C kFeedFurther[] = {
    {"FOCUS_LENGTH", "double", "m", "", "Focus length of the feed"},
    {"PHASED_FEED_ID", "int", "", "", "Index into a phased-feed table"},
};

// Nine columns. The three direction columns share the "(2)" type, kRad2 and kDir; TIME is the only
// other column with a measure.
constexpr C kFieldRequired[] = {
    {"DELAY_DIR", "double(2)", kRad2, kDir, "Direction of the delay center, as a polynomial in time"},
    {"PHASE_DIR", "double(2)", kRad2, kDir, "Direction of the phase center, as a polynomial in time"},
    {"REFERENCE_DIR", "double(2)", kRad2, kDir, "Direction of the reference center, as a polynomial in time"},
    {"CODE", "string", "", "", "Special characteristics of the field, e.g. bandpass calibrator"},
    {"FLAG_ROW", "boolean", "", "", "Flag set when the row is bad"},
    {"NAME", "string", "", "", "Name of the field"},
    {"NUM_POLY", "int", "", "", "Order of the direction polynomials"},
    {"SOURCE_ID", "int", "", "", "Index of the source in the SOURCE table, -1 for none"},
    {"TIME", "double", "s", kEpoch, "Time origin of the direction polynomials"},
};

// A single scalar int column.
constexpr C kFieldFurther[] = {
    {"EPHEMERIS_ID", "int", "", "", "Index into an ephemeris table"},
};

// Eight scalar columns, with no further list in kTables. INTERVAL and TIME are the only ones with
// a unit, and only TIME has a measure.
constexpr C kFlagCmdRequired[] = {
    {"APPLIED", "boolean", "", "", "True when the flag command has been applied to the data"},
    {"COMMAND", "string", "", "", "The flag command"},
    {"INTERVAL", "double", "s", "", "Time interval the flag command covers"},
    {"LEVEL", "int", "", "", "Flag level, for revisions of the flags"},
    {"REASON", "string", "", "", "Why the data were flagged"},
    {"SEVERITY", "int", "", "", "Severity code of the flag"},
    {"TIME", "double", "s", kEpoch, "Mid-point of the interval the flag command covers"},
    {"TYPE", "string", "", "", "Type of the flag command: FLAG or UNFLAG"},
};

// Seven scalar columns, with no further list. OFFSET has the unit "Hz" but no measure, unlike the
// frequency columns of SPECTRAL_WINDOW.
constexpr C kFreqOffsetRequired[] = {
    {"ANTENNA1", "int", "", "", "Index of the first antenna in the ANTENNA table"},
    {"ANTENNA2", "int", "", "", "Index of the second antenna in the ANTENNA table"},
    {"FEED_ID", "int", "", "", "Identifier of the feed"},
    {"INTERVAL", "double", "s", "", "Time interval during which the offset is valid"},
    {"OFFSET", "double", "Hz", "", "Frequency offset applied to the data"},
    {"SPECTRAL_WINDOW_ID", "int", "", "", "Index of the spectral window"},
    {"TIME", "double", "s", kEpoch, "Mid-point of the interval during which the offset is valid"},
};

// Nine columns, with no further list. APP_PARAMS and CLI_COMMAND are string arrays typed
// "string(1)"; the rest are scalars, and only TIME has a unit and measure.
constexpr C kHistoryRequired[] = {
    {"APP_PARAMS", "string(1)", "", "", "Parameters of the application"},
    {"CLI_COMMAND", "string(1)", "", "", "Command line that ran the application"},
    {"APPLICATION", "string", "", "", "Name of the application that wrote the message"},
    {"MESSAGE", "string", "", "", "The log message"},
    {"OBJECT_ID", "int", "", "", "Identifier of the object that wrote the message"},
    {"OBSERVATION_ID", "int", "", "", "Index of the observation in the OBSERVATION table"},
    {"ORIGIN", "string", "", "", "Where in the program the message came from"},
    {"PRIORITY", "string", "", "", "Priority of the message, e.g. INFO or WARN"},
    {"TIME", "double", "s", kEpoch, "Time stamp of the message"},
};

// Nine columns, with no further list. TIME_RANGE gives a single unit "s" for its two elements,
// where the direction columns list one unit per element.
constexpr C kObservationRequired[] = {
    {"TIME_RANGE", "double[2]", "s", kEpoch, "Start and end times of the observation"},
    {"LOG", "string(1)", "", "", "The observing log"},
    {"SCHEDULE", "string(1)", "", "", "The observing schedule"},
    {"FLAG_ROW", "boolean", "", "", "Flag set when the row is bad"},
    {"OBSERVER", "string", "", "", "Name of the observer"},
    {"PROJECT", "string", "", "", "Project identification"},
    {"RELEASE_DATE", "double", "s", kEpoch, "Date from which the data may be released"},
    {"SCHEDULE_TYPE", "string", "", "", "Type of the observing schedule"},
    {"TELESCOPE_NAME", "string", "", "", "Name of the telescope"},
};

// Nine columns. TARGET is the only column typed "(any)" in any required list; DIRECTION uses
// "(2)". Both carry the direction unit and measure.
constexpr C kPointingRequired[] = {
    {"DIRECTION", "double(2)", kRad2, kDir, "Antenna pointing direction, as a polynomial in time"},
    {"ANTENNA_ID", "int", "", "", "Index of the antenna in the ANTENNA table"},
    {"INTERVAL", "double", "s", "", "Time interval of the pointing sample"},
    {"NAME", "string", "", "", "Name of the pointing direction"},
    {"NUM_POLY", "int", "", "", "Order of the direction polynomials"},
    {"TARGET", "double(any)", kRad2, kDir, "Target direction, as a polynomial in time"},
    {"TIME", "double", "s", kEpoch, "Mid-point of the pointing interval"},
    {"TIME_ORIGIN", "double", "s", kEpoch, "Time origin of the direction polynomials"},
    {"TRACKING", "boolean", "", "", "True when the antenna was tracking"},
};

// Six columns. The four array columns share the "(any)" type with kRad2 and kDir; the other two
// are scalars.
constexpr C kPointingFurther[] = {
    {"ENCODER", "double(any)", kRad2, kDir, "Direction read from the antenna encoders"},
    {"ON_SOURCE", "boolean", "", "", "True when the antenna was on source"},
    {"OVER_THE_TOP", "boolean", "", "", "True when the antenna pointed over the top"},
    {"POINTING_MODEL_ID", "int", "", "", "Index into a pointing model table"},
    {"POINTING_OFFSET", "double(any)", kRad2, kDir, "Offset applied to the pointing model"},
    {"SOURCE_OFFSET", "double(any)", kRad2, kDir, "Offset of the pointing from the source"},
};

// Four columns, with no further list. CORR_TYPE is a "(1)" int array and CORR_PRODUCT a "(2)" int
// array.
constexpr C kPolarizationRequired[] = {
    {"CORR_TYPE", "int(1)", "", "", "Stokes type code of each correlation product"},
    {"CORR_PRODUCT", "int(2)", "", "", "Pairs of receptor indexes that make each correlation product"},
    {"FLAG_ROW", "boolean", "", "", "Flag set when the row is bad"},
    {"NUM_CORR", "int", "", "", "Number of correlation products"},
};

// Five scalar columns, with no unit or measure. SUB_TYPE is listed after TYPE_ID, so it is the
// last column.
constexpr C kProcessorRequired[] = {
    {"FLAG_ROW", "boolean", "", "", "Flag set when the row is bad"},
    {"MODE_ID", "int", "", "", "Index into the table of processor modes"},
    {"TYPE", "string", "", "", "Processor type, e.g. CORRELATOR or SPECTROMETER"},
    {"TYPE_ID", "int", "", "", "Index into the table of the processor type"},
    {"SUB_TYPE", "string", "", "", "Processor sub-type"},
};

// A single scalar int column.
constexpr C kProcessorFurther[] = {
    {"PASS_ID", "int", "", "", "Index into a pass table"},
};

// Ten columns. DIRECTION and PROPER_MOTION are two-element doubles, but only DIRECTION has a
// measure; PROPER_MOTION gives one unit "rad/s".
constexpr C kSourceRequired[] = {
    {"DIRECTION", "double[2]", kRad2, kDir, "Direction of the source"},
    {"PROPER_MOTION", "double[2]", "rad/s", "", "Proper motion of the source"},
    {"CALIBRATION_GROUP", "int", "", "", "Number of the calibration group the source belongs to"},
    {"CODE", "string", "", "", "Special characteristics of the source, e.g. bandpass calibrator"},
    {"INTERVAL", "double", "s", "", "Time interval during which the row is valid"},
    {"NAME", "string", "", "", "Name of the source"},
    {"NUM_LINES", "int", "", "", "Number of spectral lines"},
    {"SOURCE_ID", "int", "", "", "Identifier of the source"},
    {"SPECTRAL_WINDOW_ID", "int", "", "", "Index of the spectral window, -1 for all windows"},
    {"TIME", "double", "s", kEpoch, "Mid-point of the time interval for which the row is valid"},
};

// SOURCE_MODEL has the type text "record", the only record column in these lists. REST_FREQUENCY
// and SYSVEL carry LSRK measures of different kinds.
constexpr C kSourceFurther[] = {
    {"POSITION", "double(any)", kM3, kPos, "Position of the source, for objects near the earth"},
    {"PULSAR_ID", "int", "", "", "Index into a pulsar table"},
    {"REST_FREQUENCY", "double(any)", "Hz", "frequency/LSRK", "Rest frequency of each spectral line"},
    {"SOURCE_MODEL", "record", "", "", "Model of the source"},
    {"SYSVEL", "double(any)", "m/s", "radialvelocity/LSRK", "Systemic velocity of each spectral line"},
    {"TRANSITION", "string(any)", "", "", "Name of each spectral line transition"},
};

// Fourteen columns, with MEAS_FREQ_REF first. The measures of CHAN_FREQ and REF_FREQUENCY have
// "MEAS_FREQ_REF" as their reference part, the name of that column, rather than a fixed frame.
constexpr C kSpectralWindowRequired[] = {
    {"MEAS_FREQ_REF", "int", "", "", "Code of the frequency reference frame of the window"},
    {"CHAN_FREQ", "double(1)", "Hz", "frequency/MEAS_FREQ_REF", "Center frequency of each channel"},
    {"REF_FREQUENCY", "double", "Hz", "frequency/MEAS_FREQ_REF", "Reference frequency of the window"},
    {"CHAN_WIDTH", "double(1)", "Hz", "", "Width of each channel"},
    {"EFFECTIVE_BW", "double(1)", "Hz", "", "Effective noise bandwidth of each channel"},
    {"RESOLUTION", "double(1)", "Hz", "", "Effective spectral resolution of each channel"},
    {"FLAG_ROW", "boolean", "", "", "Flag set when the row is bad"},
    {"FREQ_GROUP", "int", "", "", "Number of the frequency group the window belongs to"},
    {"FREQ_GROUP_NAME", "string", "", "", "Name of the frequency group"},
    {"IF_CONV_CHAIN", "int", "", "", "Index of the IF conversion chain"},
    {"NAME", "string", "", "", "Name of the window"},
    {"NET_SIDEBAND", "int", "", "", "Net sideband of the window"},
    {"NUM_CHAN", "int", "", "", "Number of spectral channels"},
    {"TOTAL_BANDWIDTH", "double", "Hz", "", "Total bandwidth of the window"},
};

// Six columns. ASSOC_NATURE and ASSOC_SPW_ID are the arrays; the rest are scalar ints.
constexpr C kSpectralWindowFurther[] = {
    {"ASSOC_NATURE", "string(any)", "", "", "Nature of the association with each associated window"},
    {"ASSOC_SPW_ID", "int(any)", "", "", "Indexes of associated spectral windows"},
    {"BBC_NO", "int", "", "", "Baseband converter number"},
    {"BBC_SIDEBAND", "int", "", "", "Baseband converter sideband"},
    {"DOPPLER_ID", "int", "", "", "Index into the DOPPLER table"},
    {"RECEIVER_ID", "int", "", "", "Index of the receiver"},
};

// Seven scalar columns, with no further list. Only CAL and LOAD have a unit ("K").
constexpr C kStateRequired[] = {
    {"CAL", "double", "K", "", "Noise calibration temperature"},
    {"FLAG_ROW", "boolean", "", "", "Flag set when the row is bad"},
    {"LOAD", "double", "K", "", "Load temperature"},
    {"OBS_MODE", "string", "", "", "Observing mode, e.g. OFF_SPECTRUM"},
    {"REF", "boolean", "", "", "True for a reference phase"},
    {"SIG", "boolean", "", "", "True for a signal phase"},
    {"SUB_SCAN", "int", "", "", "Sub-scan number"},
};

// Five scalar columns: antenna, feed, window, time and interval. Only TIME has a measure.
constexpr C kSyscalRequired[] = {
    {"ANTENNA_ID", "int", "", "", "Index of the antenna in the ANTENNA table"},
    {"FEED_ID", "int", "", "", "Identifier of the feed"},
    {"INTERVAL", "double", "s", "", "Time interval during which the row is valid"},
    {"SPECTRAL_WINDOW_ID", "int", "", "", "Index of the spectral window"},
    {"TIME", "double", "s", kEpoch, "Mid-point of the time interval for which the row is valid"},
};

// Twenty columns. PHASE_DIFF and its flag are scalars. Each of the six temperature quantities
// follows the same pattern: an array, a scalar boolean flag, then an "_SPECTRUM" array. The flags
// stay scalar even where the quantity is an array.
constexpr C kSyscalFurther[] = {
    {"PHASE_DIFF", "float", "rad", "", "Phase difference between the receptors"},
    {"PHASE_DIFF_FLAG", "boolean", "", "", "Flag for PHASE_DIFF"},
    {"TANT", "float(any)", "K", "", "Antenna temperature of each receptor"},
    {"TANT_FLAG", "boolean", "", "", "Flag for TANT"},
    {"TANT_SPECTRUM", "float(any)", "K", "", "Antenna temperature of each receptor and channel"},
    {"TANT_TSYS", "float(any)", "", "", "Ratio of antenna to system temperature of each receptor"},
    {"TANT_TSYS_FLAG", "boolean", "", "", "Flag for TANT_TSYS"},
    {"TANT_TSYS_SPECTRUM", "float(any)", "", "", "Ratio of antenna to system temperature of each receptor and channel"},
    {"TCAL", "float(any)", "K", "", "Calibration temperature of each receptor"},
    {"TCAL_FLAG", "boolean", "", "", "Flag for TCAL"},
    {"TCAL_SPECTRUM", "float(any)", "K", "", "Calibration temperature of each receptor and channel"},
    {"TRX", "float(any)", "K", "", "Receiver temperature of each receptor"},
    {"TRX_FLAG", "boolean", "", "", "Flag for TRX"},
    {"TRX_SPECTRUM", "float(any)", "K", "", "Receiver temperature of each receptor and channel"},
    {"TSKY", "float(any)", "K", "", "Sky temperature of each receptor"},
    {"TSKY_FLAG", "boolean", "", "", "Flag for TSKY"},
    {"TSKY_SPECTRUM", "float(any)", "K", "", "Sky temperature of each receptor and channel"},
    {"TSYS", "float(any)", "K", "", "System temperature of each receptor"},
    {"TSYS_FLAG", "boolean", "", "", "Flag for TSYS"},
    {"TSYS_SPECTRUM", "float(any)", "K", "", "System temperature of each receptor and channel"},
};

// Three scalar columns. ANTENNA_ID may be -1, according to its comment text.
constexpr C kWeatherRequired[] = {
    {"ANTENNA_ID", "int", "", "", "Index of the antenna in the ANTENNA table, -1 for the whole array"},
    {"INTERVAL", "double", "s", "", "Time interval of the measurement"},
    {"TIME", "double", "s", kEpoch, "Mid-point of the measurement interval"},
};

// Sixteen columns: eight scalar float quantities, each followed by its boolean "_FLAG" column.
constexpr C kWeatherFurther[] = {
    {"DEW_POINT", "float", "K", "", "Dew point temperature"},
    {"DEW_POINT_FLAG", "boolean", "", "", "Flag for DEW_POINT"},
    {"H2O", "float", "m-2", "", "Average column density of water vapour"},
    {"H2O_FLAG", "boolean", "", "", "Flag for H2O"},
    {"IONOS_ELECTRON", "float", "m-2", "", "Average column density of electrons in the ionosphere"},
    {"IONOS_ELECTRON_FLAG", "boolean", "", "", "Flag for IONOS_ELECTRON"},
    {"PRESSURE", "float", "hPa", "", "Ambient atmospheric pressure"},
    {"PRESSURE_FLAG", "boolean", "", "", "Flag for PRESSURE"},
    {"REL_HUMIDITY", "float", "%", "", "Ambient relative humidity"},
    {"REL_HUMIDITY_FLAG", "boolean", "", "", "Flag for REL_HUMIDITY"},
    {"TEMPERATURE", "float", "K", "", "Ambient air temperature"},
    {"TEMPERATURE_FLAG", "boolean", "", "", "Flag for TEMPERATURE"},
    {"WIND_DIRECTION", "float", "rad", "", "Direction the wind blows from"},
    {"WIND_DIRECTION_FLAG", "boolean", "", "", "Flag for WIND_DIRECTION"},
    {"WIND_SPEED", "float", "m/s", "", "Wind speed"},
    {"WIND_SPEED_FLAG", "boolean", "", "", "Flag for WIND_SPEED"},
};

// Eighteen tables, in alphabetical order of name, with the main table under "MS". "{}" gives an
// empty further list to the seven tables that have none.
constexpr MsTableSpec kTables[] = {
    {"ANTENNA", kAntennaRequired, kAntennaFurther},
    {"DATA_DESCRIPTION", kDataDescriptionRequired, kDataDescriptionFurther},
    {"DOPPLER", kDopplerRequired, {}},
    {"FEED", kFeedRequired, kFeedFurther},
    {"FIELD", kFieldRequired, kFieldFurther},
    {"FLAG_CMD", kFlagCmdRequired, {}},
    {"FREQ_OFFSET", kFreqOffsetRequired, {}},
    {"HISTORY", kHistoryRequired, {}},
    {"MS", kMainRequired, kMainFurther},
    {"OBSERVATION", kObservationRequired, {}},
    {"POINTING", kPointingRequired, kPointingFurther},
    {"POLARIZATION", kPolarizationRequired, {}},
    {"PROCESSOR", kProcessorRequired, kProcessorFurther},
    {"SOURCE", kSourceRequired, kSourceFurther},
    {"SPECTRAL_WINDOW", kSpectralWindowRequired, kSpectralWindowFurther},
    {"STATE", kStateRequired, {}},
    {"SYSCAL", kSyscalRequired, kSyscalFurther},
    {"WEATHER", kWeatherRequired, kWeatherFurther},
};

}  // namespace

// The span views a namespace-scope constexpr array, so it stays valid for the whole run of the
// program.
std::span<const MsTableSpec> ms_table_specs() { return kTables; }

}  // namespace orvala
