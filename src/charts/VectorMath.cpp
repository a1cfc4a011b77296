/*
 * Supplies vector, matrix and quaternion arithmetic with fixed rounding: sums of squares stay in
 * single precision, while roots, sines and doubled products are formed in double and rounded once.
 * Regrouping a sum or changing a type can therefore alter result bits. Constructors add to the
 * live counter of their type and destructors subtract; assignment leaves the counters alone, as no
 * object comes into being. A quaternion holds a vector3 and so counts in both.
 */
#include "charts/VectorMath.h"

#include <cmath>

namespace {
// Relaxed order is enough: the counters publish no other data between threads.
std::atomic<int> g_nLiveVectors{0};
std::atomic<int> g_nLiveMatrices{0};
std::atomic<int> g_nLiveQuaternions{0};

float RootAsFloat(float sumOfSquares) {
    return static_cast<float>(std::sqrt(static_cast<double>(sumOfSquares)));
}

// 2ab formed in double precision and rounded to single.
float Twice(float a, float b) {
    return static_cast<float>(2.0 * static_cast<double>(a) * static_cast<double>(b));
}
} // namespace

int LiveVectorCount() {
    return g_nLiveVectors.load(std::memory_order_relaxed);
}
int LiveMatrixCount() {
    return g_nLiveMatrices.load(std::memory_order_relaxed);
}
int LiveQuaternionCount() {
    return g_nLiveQuaternions.load(std::memory_order_relaxed);
}

// ---- vector3 ----

vector3::vector3() {
    g_nLiveVectors.fetch_add(1, std::memory_order_relaxed);
}
vector3::vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {
    g_nLiveVectors.fetch_add(1, std::memory_order_relaxed);
}
vector3::vector3(const vector3& o) : x(o.x), y(o.y), z(o.z) {
    g_nLiveVectors.fetch_add(1, std::memory_order_relaxed);
}
vector3::~vector3() {
    g_nLiveVectors.fetch_sub(1, std::memory_order_relaxed);
}

vector3 vector3::Cross(const vector3& b) const {
    return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x};
}

float vector3::Length() const {
    return RootAsFloat(x * x + y * y + z * z);
}

float vector3::Normalize() {
    const float len = Length();
    // Dividing by a zero length would fill the vector with NaN.
    if (len == 0)
        return 0;
    x /= len;
    y /= len;
    z /= len;
    return len;
}

vector3 vector3::Unit() const {
    vector3 copy(*this);
    copy.Normalize();
    return copy;
}

void vector3::ReplaceWhenNull(const vector3& def) {
    constexpr float kTiny = 1e-7f;
    // The comparison is strict and made per component; a NaN component fails it, so such a vector
    // keeps its values.
    if (&def != this && std::fabs(x) < kTiny && std::fabs(y) < kTiny && std::fabs(z) < kTiny) {
        x = def.x;
        y = def.y;
        z = def.z;
    }
}

// ---- matrix4 ----

matrix4::matrix4() { // NOLINT: the elements are left for LoadIdentity or the caller
    g_nLiveMatrices.fetch_add(1, std::memory_order_relaxed);
}
matrix4::matrix4(const matrix4& other) {
    for (int i = 0; i < 16; ++i)
        m[i] = other.m[i];
    g_nLiveMatrices.fetch_add(1, std::memory_order_relaxed);
}
matrix4& matrix4::operator=(const matrix4& other) {
    for (int i = 0; i < 16; ++i)
        m[i] = other.m[i];
    return *this;
}
matrix4::~matrix4() {
    g_nLiveMatrices.fetch_sub(1, std::memory_order_relaxed);
}

void matrix4::LoadIdentity() {
    // The diagonal elements 0, 5, 10 and 15 are the multiples of five.
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// ---- quaternion ----

quaternion::quaternion() {
    g_nLiveQuaternions.fetch_add(1, std::memory_order_relaxed);
}
quaternion::quaternion(float w, float x, float y, float z) : s(w), v(x, y, z) {
    g_nLiveQuaternions.fetch_add(1, std::memory_order_relaxed);
}
quaternion::quaternion(float w, const vector3& vec) : s(w), v(vec) {
    g_nLiveQuaternions.fetch_add(1, std::memory_order_relaxed);
}
quaternion::quaternion(const quaternion& o) : s(o.s), v(o.v) {
    g_nLiveQuaternions.fetch_add(1, std::memory_order_relaxed);
}
quaternion& quaternion::operator=(const quaternion& o) {
    if (&o != this) {
        s = o.s;
        v = o.v;
    }
    return *this;
}
quaternion::~quaternion() {
    g_nLiveQuaternions.fetch_sub(1, std::memory_order_relaxed);
}

quaternion operator*(const quaternion& a, const quaternion& b) {
    const vector3 cross = a.v.Cross(b.v);
    // The cross product makes the order matter: i * j gives k, while j * i gives -k.
    return quaternion(a.s * b.s - a.v.Dot(b.v), b.v * a.s + a.v * b.s + cross);
}

quaternion& quaternion::operator*=(const quaternion& b) {
    // The product goes to a separate object because v still needs the old s, and b may be this
    // very quaternion.
    const quaternion product = *this * b;
    s = product.s;
    v = product.v;
    return *this;
}

float quaternion::Normalize() {
    const float len = RootAsFloat(v.x * v.x + v.y * v.y + v.z * v.z + s * s);
    if (len == 0)
        return 0;
    s /= len;
    v.x /= len;
    v.y /= len;
    v.z /= len;
    return len;
}

matrix4 quaternion::ToMatrix() const {
    const float x = v.x, y = v.y, z = v.z;
    const float n = x * x + y * y + z * z + s * s;
    // k is 2 / |q|^2, so the length cancels out: s = 1 and z = 1 give n = 2, k = 1 and a quarter
    // turn about z, with e[0] = 0, e[1] = -1 and e[4] = 1.
    const float k = n > 0 ? static_cast<float>(2.0 / static_cast<double>(n)) : 0.0f;
    const float xs = x * k, ys = y * k, zs = z * k;
    const float wx = s * xs, wy = s * ys, wz = s * zs;
    const float xx = x * xs, xy = x * ys, xz = x * zs;
    const float yy = y * ys, yz = y * zs, zz = z * zs;
    const auto oneMinus = [](float f) { return static_cast<float>(1.0 - static_cast<double>(f)); };
    matrix4 r;
    // Laid out row by row for column vectors. glMultMatrixf reads the same elements as columns,
    // which is the transpose and thus the opposite turn.
    const float e[16] = {oneMinus(yy + zz),
                         xy - wz,
                         xz + wy,
                         0,
                         xy + wz,
                         oneMinus(xx + zz),
                         yz - wx,
                         0,
                         xz - wy,
                         yz + wx,
                         oneMinus(xx + yy),
                         0,
                         0,
                         0,
                         0,
                         1};
    for (int i = 0; i < 16; ++i)
        r.m[i] = e[i];
    return r;
}

// ---- unitquaternion ----

unitquaternion::unitquaternion() = default;
unitquaternion::unitquaternion(float w, float x, float y, float z) : quaternion(w, x, y, z) {}
unitquaternion::unitquaternion(const quaternion& q) : quaternion(q) {}

// The base constructor has already counted the object and set s = 1; here both parts are replaced.
// For 90 degrees about z the half angle is 45 degrees, and s and v.z are both about 0.707.
unitquaternion::unitquaternion(float angle, const vector3& axis) {
    const float half = angle / 2;
    s = static_cast<float>(std::cos(static_cast<double>(half)));
    const float sine = static_cast<float>(std::sin(static_cast<double>(half)));
    v = axis.Unit() * sine;
}

// Nothing is normalised here. ToMatrix below relies on length 1, so the caller has to assign a
// unit quaternion.
unitquaternion& unitquaternion::operator=(const quaternion& q) {
    quaternion::operator=(q);
    return *this;
}

matrix4 unitquaternion::ToMatrix() const {
    const float x = v.x, y = v.y, z = v.z;
    matrix4 r;
    // The brackets fix the order of the subtractions and with it the rounding of the last bit.
    const float e[16] = {(1 - Twice(y, y)) - Twice(z, z),
                         Twice(x, y) - Twice(s, z),
                         Twice(x, z) + Twice(s, y),
                         0,
                         Twice(x, y) + Twice(s, z),
                         (1 - Twice(z, z)) - Twice(x, x),
                         Twice(y, z) - Twice(s, x),
                         0,
                         Twice(x, z) - Twice(s, y),
                         Twice(y, z) + Twice(s, x),
                         (1 - Twice(y, y)) - Twice(x, x),
                         0,
                         0,
                         0,
                         0,
                         1};
    for (int i = 0; i < 16; ++i)
        r.m[i] = e[i];
    return r;
}
