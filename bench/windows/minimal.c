/* The start-up anchor of the Windows benchmarks: a static C program that
   does nothing, built by the same compiler as the suite. */
int main(void)
{
    return 0;
}
