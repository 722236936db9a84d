// Anchors the runtime library while its classes are being added; the library must never be empty.
