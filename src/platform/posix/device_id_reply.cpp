// Placeholder: decoding of the driver's device-ID reply lands with the port device.
