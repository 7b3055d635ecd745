"""Reads the values that the probe shaders (tests/app/shaders/probe) draw.

The probe's scene and post passes each draw 50 value slots; every slot shows
the 32 bits of one float exactly, so a screenshot gives back the very values
the player set as uniforms:

  read_pass(image, "scene") / read_pass(image, "post") -> dict name -> float
  read_slot(image, base_row, k) -> the float of slot k of a region; the
      same from two colours: slot_value(base_row, k, value_rgb, tag_rgb),
      whose cells slot_cells(base_row, k) gives
  read_raw(image) -> dict: "focus_half" (uFocusDist written to the half-float
      target and read back), "focus_x100_half" (uFocusDist * 100, likewise)
  f32(x), f16(x) -> x rounded to single / half precision, for expectations
  read_when_drawn(xserver, timeout=60) -> (image, scene values, post values)
      from the first screenshot in which the probe is fully drawn (the window
      may show nothing yet right after start-up)
  wait_for_value(read, predicate, what, name, timeout) -> the first value
      read() gives that satisfies predicate; read() raising ValueError means
      no probe frame is on screen yet. On time-out an AssertionError names
      `what` and the last values of `name` seen.

SLOTS lists the names in slot order: the common uniforms, the camera vectors,
every parameter uniform of both passes (in parameter-table order) and MARKER,
a constant in each probe shader that tests may edit.

Layout: cells of 64x32 pixels counted from the bottom-left corner of the
screen; slot k of a pass sits in cell row (base + k // 10), columns
2 * (k % 10) (bytes 0-2 as RGB) and 2 * (k % 10) + 1 (byte 3, the slot
number, 165). Scene slots use base row 0, raw slots row 5, post slots row 6.
"""

import struct
import time

SLOTS = [
    "fGlobalTime", "fFrameTime", "v2Resolution.x", "v2Resolution.y",
    "uCameraPos.x", "uCameraPos.y", "uCameraPos.z",
    "uCameraTarget.x", "uCameraTarget.y", "uCameraTarget.z",
    "uFocusDist", "uDofAperture", "uMbShutter", "uCameraMotionBlur", "uLightMotionBlur",
    "uGlowInner", "uGlowOuter", "uBloomStrength", "uBulbFill", "uVignette", "uBulbLayoutMode",
    "uCameraMode",
    "uBulbPower[0]", "uBulbPowerMode[0]", "uBulbPower[1]", "uBulbPowerMode[1]",
    "uBulbPower[2]", "uBulbPowerMode[2]", "uBulbPower[3]", "uBulbPowerMode[3]",
    "uBulbPower[4]", "uBulbPowerMode[4]",
    "uSkyThreshold",
    "uPostExposure", "uPostGamma", "uChromaAmount", "uChromaRadius", "uChromaCenterX",
    "uChromaCenterY", "uFadeBlack", "uFadeWhite", "uGlitchAmount", "uGlitchMode",
    "uGlitchBlockSize", "uGlitchDisplace", "uGlitchRGB", "uGlitchScan", "uGlitchRate",
    "uGlitchSeed",
    "MARKER",
]
assert len(SLOTS) == 50

CELL_W = 64
CELL_H = 32
TAG = 165
BASE_ROW = {"scene": 0, "raw": 5, "post": 6}


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f16(x):
    return struct.unpack("<e", struct.pack("<e", f32(x)))[0]


def slot_cells(base_row, k):
    """The centres of slot k's two cells, (x, y) counted from the bottom-left
    corner of the picture: the value's cell, then the tag's."""
    row = base_row + k // 10
    col = 2 * (k % 10)
    y = row * CELL_H + CELL_H // 2
    return (col * CELL_W + CELL_W // 2, y), ((col + 1) * CELL_W + CELL_W // 2, y)


def slot_value(base_row, k, value_rgb, tag_rgb):
    """The float that slot k's two cells show, from their colours."""
    b0, b1, b2 = value_rgb[:3]
    b3, slot, tag = tag_rgb[:3]
    row = base_row + k // 10
    if tag != TAG or slot != row * 10 + k % 10:
        raise ValueError("probe slot %d of row %d unreadable: tag %d, slot %d (is the probe drawn?)"
                         % (k, base_row, tag, slot))
    return struct.unpack("<f", bytes((b0, b1, b2, b3)))[0]


def read_slot(image, base_row, k):
    """The float shown in slot k of the region starting at base_row."""
    return slot_value(base_row, k, *(image.pixel(x, image.height - 1 - y) for x, y in slot_cells(base_row, k)))


def read_pass(image, name):
    base = BASE_ROW[name]
    return {slot: read_slot(image, base, k) for k, slot in enumerate(SLOTS)}


def read_raw(image):
    return {"focus_half": read_slot(image, BASE_ROW["raw"], 0),
            "focus_x100_half": read_slot(image, BASE_ROW["raw"], 1)}


def wait_for_value(read, predicate, what, name, timeout):
    seen = []
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = read()
            seen.append(value)
            if predicate(value):
                return value
        except ValueError:  # no probe frame on screen yet
            pass
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.0f s waiting for %s; %s seen: %s"
                                 % (timeout, what, name, seen[-8:]))
        time.sleep(0.1)


def read_when_drawn(xserver, timeout=60.0):
    deadline = time.monotonic() + timeout
    while True:
        image = xserver.screenshot()
        try:
            return image, read_pass(image, "scene"), read_pass(image, "post")
        except ValueError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)
