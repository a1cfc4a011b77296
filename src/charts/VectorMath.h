#pragma once
// The small value types of the trackball and the OpenGL instrument view: a three-float vector,
// a 4 x 4 float matrix (the sixteen elements in the order glMultMatrixf takes them) and
// quaternions. Everything is single precision; where a step is taken in double precision and
// rounded back, the comment says so, because the results are compared bit for bit.
//
// Every vector, matrix and quaternion counts itself in a program-wide live counter (atomic, so
// static objects built before main and objects of other threads count correctly).

#include <atomic>

// Live objects of each type.
int LiveVectorCount();
int LiveMatrixCount();
int LiveQuaternionCount();

class vector3 {
public:
    float x = 0, y = 0, z = 0;

    vector3();
    vector3(float x, float y, float z);
    vector3(const vector3& other);
    vector3& operator=(const vector3& other) = default;
    ~vector3();

    float Dot(const vector3& b) const { return x * b.x + y * b.y + z * b.z; }
    vector3 Cross(const vector3& b) const;
    vector3 operator+(const vector3& b) const { return {x + b.x, y + b.y, z + b.z}; }
    vector3 operator-(const vector3& b) const { return {x - b.x, y - b.y, z - b.z}; }
    vector3 operator-() const { return {-x, -y, -z}; }
    vector3 operator*(float f) const { return {x * f, y * f, z * f}; }
    // The length: squares summed in single precision, the root taken in double and rounded.
    float Length() const;
    // Divides each component by the length and returns it; a zero length returns 0 and leaves
    // the components as they are.
    float Normalize();
    // A copy divided by the length (an unchanged copy for a zero vector).
    vector3 Unit() const;
    // When every component is below 1e-7 in magnitude, takes the components of def (unless def
    // is this very vector).
    void ReplaceWhenNull(const vector3& def);
};

inline vector3 operator*(float f, const vector3& v) {
    return v * f;
}

class matrix4 {
public:
    float m[16];

    // The contents are not initialised (as the math library's users expect); LoadIdentity sets them.
    matrix4();
    matrix4(const matrix4& other);
    matrix4& operator=(const matrix4& other);
    ~matrix4();

    void LoadIdentity();
    float& operator[](int i) { return m[i]; }
    float operator[](int i) const { return m[i]; }
};

class quaternion {
public:
    float s = 1; // scalar part w
    vector3 v;   // vector part x, y, z

    quaternion();
    quaternion(float w, float x, float y, float z);
    quaternion(float w, const vector3& vec);
    quaternion(const quaternion& other);
    quaternion& operator=(const quaternion& other);
    virtual ~quaternion();

    // The rotation matrix; this form divides by the squared norm (a zero quaternion gives the
    // identity).
    virtual matrix4 ToMatrix() const;

    // Hamilton product in place: q := q * b, computed from the old value of q.
    quaternion& operator*=(const quaternion& b);
    // The norm: x^2 + y^2 + z^2 + s^2 in single precision, the root in double, rounded. Divides
    // all four parts by it and returns it; a zero quaternion returns 0 unchanged.
    float Normalize();
};

class unitquaternion : public quaternion {
public:
    unitquaternion();
    unitquaternion(float w, float x, float y, float z);
    // A rotation by angle (radians) about axis: w = cos(a/2), (x, y, z) = sin(a/2) * axis/|axis|;
    // the sine and cosine of the float a/2 are taken in double precision. A zero axis gives
    // (cos(a/2), 0, 0, 0).
    unitquaternion(float angle, const vector3& axis);
    unitquaternion(const quaternion& q);
    unitquaternion& operator=(const quaternion& q);

    // The rotation matrix for a quaternion of length 1 (no division by the norm).
    matrix4 ToMatrix() const override;
};

// Hamilton product a * b (a on the left) as a new quaternion.
quaternion operator*(const quaternion& a, const quaternion& b);
