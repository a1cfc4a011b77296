#pragma once
// The program's option bits (gTVS.adwOptions, read and changed with IsOptionSet, SetOption,
// ClearOption and ToggleOption). Numbers not listed have no meaning.

enum EOption : int {
    OPT_BUILTIN_DAY_PROFILE = 1,  // a built-in day profile stands in for a missing day file
    OPT_FRAME_STYLE = 2,          // frame style of the instrument and chart windows ("FD")
    OPT_FILE_ASSOCIATION = 4,     // the ".tln" file type is still to be registered
    OPT_OPENGL = 5,               // OpenGL drawing ("USE_OPENGL")
    OPT_PIXEL_FORMAT_FAILED = 6,  // setting up an OpenGL pixel format failed once
    OPT_CONTROLS_READY = 9,       // the common controls were initialised
    OPT_ABOUT_OPEN = 10,          // an About dialog is open
    OPT_ADMINISTRATOR = 11,       // the user has administrator rights
    OPT_ONLINE_HELP = 12,         // online help is available
    OPT_DASHBOARD = 13,           // dashboard mode ("DASH")
    OPT_NIGHT_DESIGN = 14,        // night colours ("NIGHTDESIGN")
    OPT_SINGLE_INSTANCE = 15,     // single instance ("SINGLE_INSTANCE")
    OPT_CHECK_UPDATE = 16,        // check for a new version at start-up
    OPT_LATE_SENSOR_CHECK = 17,   // late sensor check ("LATE_SENSORCHECK")
    OPT_GLOBE_FLY_TO = 18,        // fly-to-view state of the globe viewer's network link
    OPT_PRESSURE_SEA_LEVEL = 19,  // air pressure reduced to sea level ("CALC_NN")
    OPT_PREVIOUS_DAY = 20,        // a previous day can be shown
    OPT_NEXT_DAY = 21,            // a next day can be shown
    OPT_GRID_BACKGROUND = 22,     // the grid shows its background picture
    OPT_LINE_CHART_OPEN = 24,     // a line-chart window is open
    OPT_CLASS_CHART_OPEN = 26,    // a class-chart window is open
    OPT_3D_CHART_OPEN = 27,       // a 3-D chart window is open
    OPT_SORT_ASCENDING = 28,      // sort direction of the tree grids (set: the first order)
    OPT_AUTO_HELP = 30,           // automatic help ("HELP", the command "&Autohilfe")
    OPT_LINE_CHART = 32,          // a line-chart option of the chart windows
    OPT_TREE_REBUILDING = 33,     // the device tree is being rebuilt
    OPT_RS485_STARTED = 36,       // the RS485 counter thread has been started
    OPT_X10_UNIT_ROWS = 38,       // X10 unit rows are inserted in every case
    OPT_NO_LOG_NO_WEB = 39,       // the grid controls create no event log and no web server
    OPT_PORT_MANAGER_OPENED = 40, // the COM-port manager has been opened (never cleared)
    OPT_WMBUS_INCLUDE_MODE = 43,  // wireless M-Bus include mode ("IN_EXCLUDE_MODE" 2)
    OPT_FINE_DUST_STARTED = 45,   // the fine-dust sensor thread has been started
};
