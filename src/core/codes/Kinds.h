#pragma once
// Type codes of the rows: the 1-Wire family code of a device (0x01..0x96), a channel kind of the
// program's own (0xA0..0xFA), an extended code 0xCCNNF8 (class CC, number NN), an OBD-II
// parameter (26000 + n), or one of the two codes of the computer itself. The node-kind catalogue
// gives each its names, images and editable columns; here they only get their names.

#include <cstdint>

enum EKind : std::int32_t {
    // 1-Wire families.
    KIND_ADAPTER_ID = 0x01,      // adapter id chip
    KIND_RELAY = 0x05,           // single switch
    KIND_MEMORY_4K = 0x06,
    KIND_MEMORY_1K = 0x08,
    KIND_ADAPTER = 0x09,
    KIND_EPROM_16K = 0x0B,       // add-only memory with status pages
    KIND_EPROM_64K = 0x0F,
    KIND_THERMOMETER_S = 0x10,   // first-generation thermometer
    KIND_SWITCH_2 = 0x12,        // two-channel switch (variant 1: barometer module)
    KIND_EPROM_4K = 0x13,
    KIND_SHA_MEMORY = 0x18,      // protected memory with write counters
    KIND_MEMORY_COUNTER = 0x1A,  // memory with write counters
    KIND_MEMORY_PIO = 0x1C,      // memory with two outputs
    KIND_COUNTER = 0x1D,         // two counters (wind, rain, pulses)
    KIND_COUPLER = 0x1F,         // bus coupler (hub)
    KIND_AD_CONVERTER = 0x20,    // four-channel A/D converter
    KIND_THERMOCHRON = 0x21,
    KIND_THERMOMETER_22 = 0x22,
    KIND_CLOCK_24 = 0x24,
    KIND_BATTERY = 0x26,         // battery monitor, five channels
    KIND_CLOCK_27 = 0x27,
    KIND_THERMOMETER = 0x28,
    KIND_RADIO_SWITCH = 0x29,    // eight-channel addressable switch ("Funk-Fernschalter")
    KIND_POTENTIOMETER = 0x2C,   // digital potentiometer
    KIND_THERMOCOUPLE = 0x30,    // battery monitor with thermocouple input (variant 2: weather sensor)
    KIND_RELAY_3A = 0x3A,        // dual switch
    KIND_ADAPTER_81 = 0x81,

    // Timers, sun, moon and tide.
    KIND_TIMER_DAILY = 0xA0,
    KIND_TIMER_WEEKLY = 0xA1,
    KIND_TIMER_MONTHLY = 0xA2,
    KIND_TIMER_YEARLY = 0xA3,
    KIND_SUN_ELEVATION = 0xAA,
    KIND_SUN_AZIMUTH = 0xAB,
    KIND_MOON_PHASE = 0xAC,
    KIND_TIDE = 0xAD,

    // The computer.
    KIND_CPU_LOAD = 0xB0,
    KIND_MEMORY_LOAD = 0xB1,
    KIND_PAGE_FILE = 0xB2,
    KIND_AUDIO_LEVEL = 0xB3,
    KIND_BATTERY_CHARGE = 0xB4,
    KIND_POWER_STATUS = 0xB5,
    KIND_BATTERY_TIME = 0xB6,
    KIND_BACKUP_TIME = 0xB7,
    KIND_BATTERY_VOLTAGE = 0xB8,
    KIND_BATTERY_CURRENT = 0xB9,
    KIND_BATTERY_MEAN_CURRENT = 0xBA,
    KIND_BATTERY_ENERGY = 0xBB,
    KIND_BATTERY_TEMPERATURE = 0xBC,
    KIND_BACKUP_VOLTAGE = 0xBD,
    KIND_PROGRAM_MEMORY = 0xBE,
    KIND_FREE_SPACE = 0xBF,

    // Phone.
    KIND_SMS_IN = 0xC0,
    KIND_SMS_OUT = 0xC1,
    KIND_CALLS = 0xC2,
    KIND_GSM_CELL = 0xC3,
    KIND_GSM_AREA = 0xC4,
    KIND_GSM_SIGNAL = 0xC5,
    KIND_GSM_CHARGE = 0xC6,

    // Web server and network.
    KIND_WEB_PORT = 0xD0,
    KIND_WEB_RECEIVED = 0xD1,
    KIND_WEB_SENT = 0xD2,
    KIND_WEB_REQUESTS = 0xD3,
    KIND_WEB_VISITORS = 0xD4,
    KIND_WEB_CONNECTIONS = 0xD5,
    KIND_NETWORK_ADAPTER = 0xD6,
    KIND_IP_ADDRESS = 0xD7,
    KIND_FINE_DUST = 0xDD,
    KIND_S0_INPUT = 0xDE,        // S0 input on a COM port
    KIND_PING_HOST = 0xDF,

    // I/O boards, Powerline, meters.
    KIND_K8055_ANALOG_OUT = 0xE0,
    KIND_K8055_ANALOG_IN = 0xE1,
    KIND_K8055_DIGITAL_IN = 0xE2,
    KIND_K8055_DIGITAL_OUT = 0xE3,
    KIND_K8055_COUNTER = 0xE4,
    KIND_MFC_ANALOG_OUT = 0xE5,
    KIND_MFC_ANALOG_IN = 0xE6,
    KIND_MFC_DIGITAL_IN = 0xE7,
    KIND_MFC_DIGITAL_OUT = 0xE8,
    KIND_MFC_COUNTER = 0xE9,
    KIND_X10_MODULE = 0xEA,
    KIND_RS485_METER = 0xEB,
    KIND_MODBUS_METER = 0xEC,
    KIND_SERIAL_DEVICE = 0xED,
    KIND_UNKNOWN = 0xEF,

    // GPS position.
    KIND_GPS_LONGITUDE = 0xF0,
    KIND_GPS_LATITUDE = 0xF1,
    KIND_GPS_ALTITUDE = 0xF2,
    KIND_GPS_GEOID_HEIGHT = 0xF3,
    KIND_GPS_SPEED = 0xF4,
    KIND_GPS_COURSE = 0xF5,
    KIND_GPS_PRECISION = 0xF6,
    KIND_GPS_SATELLITES = 0xF7,
    KIND_WMBUS_DEVICE = 0xFA,

    // The computer itself and its network volume.
    KIND_DATA_VOLUME = 20193,
    KIND_SYSTEM = 21000,
    // OBD-II parameters: KIND_OBD_FIRST + n for n = 0..77.
    KIND_OBD_FIRST = 26000,
    KIND_OBD_LAST = 26077,

    // Extended codes: class in the high byte, number in the middle byte, low byte 0xF8.
    KIND_EXTENDED_LOW_BYTE = 0xF8,
    KIND_NMEA_WIND_SPEED = 0x1000F8,
    KIND_NMEA_WIND_DIRECTION = 0x1001F8,
    KIND_NMEA_TEMPERATURE = 0x1002F8,
    KIND_NMEA_HUMIDITY = 0x1003F8,
    KIND_METER_REGISTER = 0x2000F8, // class of electricity-meter registers (register in NN)
    KIND_METER_REGISTER_B = 0x3000F8,
    KIND_WEATHER_STATION = 0x8000F8, // class of the USB weather station's values (value in NN)
    KIND_WS_INDOOR_TEMPERATURE = 0x8001F8,
    KIND_WS_INDOOR_HUMIDITY = 0x8002F8,
    KIND_WS_INDOOR_DEW_POINT = 0x8003F8,
    KIND_WS_OUTDOOR_TEMPERATURE = 0x8004F8,
    KIND_WS_OUTDOOR_HUMIDITY = 0x8005F8,
    KIND_WS_OUTDOOR_DEW_POINT = 0x8006F8,
    KIND_WS_PRESSURE = 0x8007F8,
    KIND_WS_WIND_SPEED = 0x8008F8,
    KIND_WS_WIND_GUST = 0x8009F8,
    KIND_WS_WIND_DIRECTION = 0x800AF8,
    KIND_WS_RAIN = 0x800BF8,
    KIND_WS_CLOUD_BASE = 0x800CF8,
    KIND_WS_WIND_CHILL = 0x800DF8,
    KIND_WS_UV_INDEX = 0x800EF8,
    KIND_WS_SOLAR_RADIATION = 0x800FF8,
    KIND_METER_REGISTER_2 = 0x2001F8, // an electricity meter's second register
    KIND_NONE = 0,                    // no row; where a kind selects rows: every kind

    // Sensor module of the sensor firm's adapter (its variant tells the sensor).
    KIND_SENSOR_MODULE = 0xCA,
    // Power registers of the electricity meters: active power import, and per phase.
    KIND_METER_POWER_IMPORT = 0x2002F8,
    KIND_METER_POWER_L1 = 0x200CF8,
    KIND_METER_POWER_L2 = 0x2013F8,
    KIND_METER_POWER_L3 = 0x201AF8,
    // Imported-energy registers of slots 33 and 34 (tariff readings of some meters).
    KIND_METER_IMPORT_33 = 0x2021F8,
    KIND_METER_IMPORT_34 = 0x2022F8,
};

// The class byte (CC) of an extended code 0xCCNNF8, 0 for any other code.
constexpr std::int32_t KindClass(std::int32_t type) {
    return (type & 0xFF) == KIND_EXTENDED_LOW_BYTE && type > 0xFF ? (type >> 16) & 0xFF : 0;
}
