// Signing side: keys, signatures and signed blocks.
