/*
 * Applies the ball's current quaternion to the OpenGL matrix stack and draws its constraint
 * guides. Both functions need a current context, and the rotation goes to whichever matrix mode is
 * selected. The guide circle is compiled once into a display list whose name is kept in the ball,
 * so the ball's owner has to delete it.
 */
#include "charts/qt/GLTrackball.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include "charts/Trackball.h"

void IssueGLRotation(const CBallController& ball) {
    const matrix4 m = ball.m_qCurrent.ToMatrix();
    glMultMatrixf(m.m);
}

void DrawBallLimit(CBallController& ball) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    // Identity in both matrices puts the guides straight into clip space: a radius of 1 would
    // touch the window's edges, whatever the scene's camera does.
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    if (ball.m_nBallList == 0) {
        const GLuint list = glGenLists(1);
        if (list != 0) {
            GLUquadric* quadric = gluNewQuadric();
            if (quadric) {
                gluQuadricDrawStyle(quadric, GLU_LINE);
                gluQuadricNormals(quadric, GLU_NONE);
                glNewList(list, GL_COMPILE);
                // Equal inner and outer radii reduce the disk to a circle of 48 segments.
                gluDisk(quadric, ball.m_fRadius, ball.m_fRadius, 48, 1);
                glEndList();
                gluDeleteQuadric(quadric);
                ball.m_nBallList = static_cast<int>(list);
            } else {
                // m_nBallList stays 0, so the next call tries again.
                glDeleteLists(list, 1);
            }
        }
    }
    glPushAttrib(0x2B71); // current, stipple, pixel mode, lighting, depth, accumulation, viewport, enable
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    if (ball.m_bDrawConstraints && ball.m_nConstraint != BALL_FREE && ball.m_nBallList != 0) {
        const auto circle = static_cast<GLuint>(ball.m_nBallList);
        const float r = ball.m_fRadius;
        glColor3f(0, 0.75f, 0);
        if (ball.m_nConstraint == BALL_CAMERA_AXES) {
            glCallList(circle);
            glBegin(GL_LINES);
            glVertex3f(-r, 0, 0), glVertex3f(r, 0, 0);
            glVertex3f(0, -r, 0), glVertex3f(0, r, 0);
            glEnd();
        } else {
            glPushMatrix();
            glMultMatrixf(ball.m_mRotation.m);
            glCallList(circle);
            // The turns add up, so the three circles lie in the XY, XZ and YZ planes of the ball.
            glRotatef(90, 1, 0, 0);
            glCallList(circle);
            glRotatef(90, 0, 1, 0);
            glCallList(circle);
            glPopMatrix();
        }
    }
    glPopAttrib();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}
