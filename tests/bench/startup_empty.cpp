// A Win32 program that does nothing: the start-up cost every program pays
// (startup.py compares the others with it).
int main()
{
    return 0;
}
