# Installation and the Debian package are defined here.
