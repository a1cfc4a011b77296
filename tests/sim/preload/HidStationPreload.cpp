// A USB weather station for a program run as a child, preloaded into it (LD_PRELOAD).
//
// The station's 64 KB of memory is a file the test process maps too (TLN_SIM_HID_STATION names
// it): the test writes the fixed block and the records before and while the program runs, and
// sees what the program writes back. This library answers hidapi's calls for the station's
// identity (1941:8021) the way tests/sim/FakeHidStation does in a test process: the 8-byte
// command reports (block reads, the fixed-block write and its confirmation, the resets) and the
// 8-byte input reports that answer them. Every other device and call goes to the hidapi library
// the program is linked with.
//
// Built without sanitizers and without C++ library calls, like the modem-lines library beside it.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <dlfcn.h>
#include <fcntl.h>
#include <hidapi.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr unsigned short kVendor = 0x1941;
constexpr unsigned short kProduct = 0x8021;
constexpr std::size_t kMemory = 0x10000;
constexpr int kMostReports = 64;
constexpr int kMostHandles = 8;

// One open station: the input reports waiting to be read and a fixed-block write under way.
struct SHandle {
    std::uint8_t reports[kMostReports][8];
    int first = 0;
    int count = 0;
    int pendingData = 0; // data reports of a fixed-block write still to come
    std::uint8_t data[32];
};

std::uint8_t* g_memory = nullptr;
int g_readDelayMs = 0; // a slow station: each input report takes this long (TLN_SIM_HID_READ_DELAY_MS)
pthread_once_t g_once = PTHREAD_ONCE_INIT;
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
SHandle* g_handles[kMostHandles];

// The real library's functions, looked up once.
struct SNext {
    hid_device_info* (*enumerate)(unsigned short, unsigned short);
    void (*freeEnumeration)(hid_device_info*);
    hid_device* (*open)(unsigned short, unsigned short, const wchar_t*);
    void (*close)(hid_device*);
    int (*write)(hid_device*, const unsigned char*, size_t);
    int (*readTimeout)(hid_device*, unsigned char*, size_t, int);
    int (*read)(hid_device*, unsigned char*, size_t);
    int (*setNonblocking)(hid_device*, int);
    int (*indexedString)(hid_device*, int, wchar_t*, size_t);
    const wchar_t* (*error)(hid_device*);
};
SNext g_next;

template <class Fn> void Find(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

void Init() {
    Find(g_next.enumerate, "hid_enumerate");
    Find(g_next.freeEnumeration, "hid_free_enumeration");
    Find(g_next.open, "hid_open");
    Find(g_next.close, "hid_close");
    Find(g_next.write, "hid_write");
    Find(g_next.readTimeout, "hid_read_timeout");
    Find(g_next.read, "hid_read");
    Find(g_next.setNonblocking, "hid_set_nonblocking");
    Find(g_next.indexedString, "hid_get_indexed_string");
    Find(g_next.error, "hid_error");
    if (const char* delay = getenv("TLN_SIM_HID_READ_DELAY_MS"))
        g_readDelayMs = atoi(delay);
    const char* file = getenv("TLN_SIM_HID_STATION");
    if (!file || !*file)
        return;
    const int fd = open(file, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    void* at = mmap(nullptr, kMemory, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (at != MAP_FAILED)
        g_memory = static_cast<std::uint8_t*>(at);
}

const SNext& Next() {
    pthread_once(&g_once, Init);
    return g_next;
}

bool HaveStation() {
    Next();
    return g_memory != nullptr;
}

// The station's handle behind the pointer, or null when it is a device of the real library.
SHandle* Ours(hid_device* device) {
    if (!device)
        return nullptr;
    pthread_mutex_lock(&g_lock);
    SHandle* found = nullptr;
    for (SHandle* h : g_handles)
        if (h && reinterpret_cast<hid_device*>(h) == device)
            found = h;
    pthread_mutex_unlock(&g_lock);
    return found;
}

void Queue(SHandle& h, const std::uint8_t* bytes, int n) {
    for (int at = 0; at < n; at += 8) {
        if (h.count == kMostReports)
            return;
        std::uint8_t* report = h.reports[(h.first + h.count) % kMostReports];
        memset(report, 0, 8);
        memcpy(report, bytes + at, static_cast<std::size_t>(n - at < 8 ? n - at : 8));
        ++h.count;
    }
}

const std::uint8_t kDone[8] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};

int Write(SHandle& h, const unsigned char* report, std::size_t length) {
    if (length < 9 || report[0] != 0)
        return -1;
    const unsigned char* c = report + 1;
    pthread_mutex_lock(&g_lock);
    if (h.pendingData > 0) {
        memcpy(h.data + (4 - h.pendingData) * 8, c, 8);
        if (--h.pendingData == 0) {
            memcpy(g_memory, h.data, sizeof h.data);
            Queue(h, kDone, 8);
        }
    } else if (c[0] == 0xA1) {
        const int address = (c[1] << 8) | c[2];
        std::uint8_t block[32];
        for (int i = 0; i < 32; ++i)
            block[i] = g_memory[static_cast<std::size_t>(address + i) & (kMemory - 1)];
        Queue(h, block, 32);
    } else if (c[0] == 0xA0) {
        h.pendingData = 4;
    } else if (c[0] == 0xA2) {
        Queue(h, kDone, 8);
    }
    pthread_mutex_unlock(&g_lock);
    return static_cast<int>(length);
}

int Read(SHandle& h, unsigned char* data, std::size_t length) {
    if (g_readDelayMs > 0)
        usleep(static_cast<useconds_t>(g_readDelayMs) * 1000);
    pthread_mutex_lock(&g_lock);
    int n = 0;
    if (h.count > 0) {
        n = length < 8 ? static_cast<int>(length) : 8;
        memcpy(data, h.reports[h.first], static_cast<std::size_t>(n));
        h.first = (h.first + 1) % kMostReports;
        --h.count;
    }
    pthread_mutex_unlock(&g_lock);
    return n;
}

bool IsStation(unsigned short vendor, unsigned short product) {
    return (vendor == 0 || vendor == kVendor) && (product == 0 || product == kProduct);
}

char g_path[] = "sim:weather-station";
wchar_t g_product[] = L"Weather station";
wchar_t g_empty[] = L"";

} // namespace

extern "C" {

hid_device_info* hid_enumerate(unsigned short vendor, unsigned short product) {
    const auto next = Next().enumerate;
    hid_device_info* real = next ? next(vendor, product) : nullptr;
    if (!HaveStation() || !IsStation(vendor, product))
        return real;
    auto* info = static_cast<hid_device_info*>(calloc(1, sizeof(hid_device_info)));
    if (!info)
        return real;
    info->path = g_path;
    info->vendor_id = kVendor;
    info->product_id = kProduct;
    info->serial_number = g_empty;
    info->manufacturer_string = g_empty;
    info->product_string = g_product;
    info->interface_number = -1;
    info->next = real;
    return info;
}

void hid_free_enumeration(hid_device_info* devices) {
    const auto next = Next().freeEnumeration;
    if (devices && devices->path == g_path) {
        hid_device_info* rest = devices->next;
        free(devices);
        devices = rest;
    }
    if (devices && next)
        next(devices);
}

hid_device* hid_open(unsigned short vendor, unsigned short product, const wchar_t* serial) {
    const auto next = Next().open;
    if (!HaveStation() || vendor != kVendor || product != kProduct)
        return next ? next(vendor, product, serial) : nullptr;
    auto* h = static_cast<SHandle*>(calloc(1, sizeof(SHandle)));
    if (!h)
        return nullptr;
    pthread_mutex_lock(&g_lock);
    bool kept = false;
    for (SHandle*& slot : g_handles)
        if (!kept && !slot) {
            slot = h;
            kept = true;
        }
    pthread_mutex_unlock(&g_lock);
    if (!kept) {
        free(h);
        return nullptr;
    }
    return reinterpret_cast<hid_device*>(h);
}

void hid_close(hid_device* device) {
    const auto next = Next().close;
    SHandle* h = Ours(device);
    if (!h) {
        if (next)
            next(device);
        return;
    }
    pthread_mutex_lock(&g_lock);
    for (SHandle*& slot : g_handles)
        if (slot == h)
            slot = nullptr;
    pthread_mutex_unlock(&g_lock);
    free(h);
}

int hid_write(hid_device* device, const unsigned char* data, size_t length) {
    const auto next = Next().write;
    if (SHandle* h = Ours(device))
        return Write(*h, data, length);
    return next ? next(device, data, length) : -1;
}

int hid_read_timeout(hid_device* device, unsigned char* data, size_t length, int milliseconds) {
    const auto next = Next().readTimeout;
    if (SHandle* h = Ours(device))
        return Read(*h, data, length);
    return next ? next(device, data, length, milliseconds) : -1;
}

int hid_read(hid_device* device, unsigned char* data, size_t length) {
    const auto next = Next().read;
    if (SHandle* h = Ours(device))
        return Read(*h, data, length);
    return next ? next(device, data, length) : -1;
}

int hid_set_nonblocking(hid_device* device, int nonblock) {
    const auto next = Next().setNonblocking;
    if (Ours(device))
        return 0;
    return next ? next(device, nonblock) : -1;
}

int hid_get_indexed_string(hid_device* device, int index, wchar_t* text, size_t most) {
    const auto next = Next().indexedString;
    if (!Ours(device))
        return next ? next(device, index, text, most) : -1;
    const wchar_t name[] = L"WH1080";
    if (!text || most == 0)
        return -1;
    std::size_t i = 0;
    for (; i + 1 < most && name[i]; ++i)
        text[i] = name[i];
    text[i] = L'\0';
    return 0;
}

const wchar_t* hid_error(hid_device* device) {
    const auto next = Next().error;
    if (device && Ours(device))
        return g_empty;
    return next ? next(device) : g_empty;
}

} // extern "C"
