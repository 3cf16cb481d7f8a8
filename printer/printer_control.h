#pragma once

// The POS printer control: every printer operation of the program goes through
// this interface, one synchronous call at a time from the one thread that owns
// the control (the window's printer thread, or a worker of odomira-cli). A call
// answers with a result code; the device service behind it (device/) or a test
// fake decides how the printer is reached.

#include <QString>

#include <cstdint>

// Result codes, as the POS printer device class defines them.
inline constexpr int32_t OPOS_SUCCESS = 0;
inline constexpr int32_t OPOS_E_CLOSED = 101;
inline constexpr int32_t OPOS_E_CLAIMED = 102;
inline constexpr int32_t OPOS_E_NOTCLAIMED = 103;
inline constexpr int32_t OPOS_E_NOSERVICE = 104;
inline constexpr int32_t OPOS_E_DISABLED = 105;
inline constexpr int32_t OPOS_E_ILLEGAL = 106;
inline constexpr int32_t OPOS_E_NOHARDWARE = 107;
inline constexpr int32_t OPOS_E_OFFLINE = 108;
inline constexpr int32_t OPOS_E_NOEXIST = 109;
inline constexpr int32_t OPOS_E_EXISTS = 110;
inline constexpr int32_t OPOS_E_FAILURE = 111;
inline constexpr int32_t OPOS_E_TIMEOUT = 112;
inline constexpr int32_t OPOS_E_BUSY = 113;
inline constexpr int32_t OPOS_E_EXTENDED = 114;

// Extended result codes that come with OPOS_E_EXTENDED.
inline constexpr int32_t OPOS_EPTR_COVER_OPEN = 201;
inline constexpr int32_t OPOS_EPTR_REC_EMPTY = 203;

// Stations.
inline constexpr int32_t PTR_S_JOURNAL = 1;
inline constexpr int32_t PTR_S_RECEIPT = 2;
inline constexpr int32_t PTR_S_SLIP = 4;

// Our service's DirectIO commands; data carries the counter number.
inline constexpr int32_t DIO_RESET_COUNTER = 130;
inline constexpr int32_t DIO_READ_COUNTER = 131; // text receives the reply digits

class PrinterControl
{
public:
    virtual ~PrinterControl() = default;

    virtual int32_t Open(const QString &deviceName) = 0;
    virtual int32_t Claim(int32_t timeoutMs) = 0;
    virtual int32_t SetDeviceEnabled(bool enabled) = 0; // the DeviceEnabled property
    virtual int32_t DirectIO(int32_t command, int32_t &data, QString &text) = 0;
    virtual int32_t PrintNormal(int32_t station, const QString &data) = 0;
    virtual bool CapRecPapercut() = 0;
    virtual int32_t RecLinesToPaperCut() = 0;
    virtual int32_t Release() = 0;
    virtual int32_t Close() = 0;
};
